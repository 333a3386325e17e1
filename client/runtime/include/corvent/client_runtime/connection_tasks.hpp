#pragma once
// The background work a connection starts or feeds: the failover check
// round, the post-connect settling of the selection, and the failover plan's
// reaction to the user's choices and to measured delays.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "corvent/client_runtime/node_preflight.hpp"

namespace corvent::client_runtime {

class RuntimeAppState;

void spawn_failover_check(const RuntimeAppState& state);
void spawn_selection_settling(const RuntimeAppState& state, const std::string& profile_text,
                              const std::optional<NodePreflightPlan>& plan);
void note_manual_selection(const RuntimeAppState& state, const std::string& group, const std::string& node);
void rerank_by_delay(const RuntimeAppState& state, const std::map<std::string, std::uint32_t>& delays);

}  // namespace corvent::client_runtime
