// Placeholders for the failover work that later changes fill in; the
// settling task lives in selection_settling.cpp.
#include "corvent/client_runtime/connection_tasks.hpp"

namespace corvent::client_runtime {

void spawn_failover_check(const RuntimeAppState&) {}

void note_manual_selection(const RuntimeAppState&, const std::string&, const std::string&) {}

void rerank_by_delay(const RuntimeAppState&, const std::map<std::string, std::uint32_t>&) {}

}  // namespace corvent::client_runtime
