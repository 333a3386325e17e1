/*
 * Finds a service's unlock URL by a linear scan; the first matching entry wins, and no match gives
 * an empty optional.
 */
#include "corvent/client_runtime/probe_table.hpp"

namespace corvent::client_runtime {

std::optional<std::string> unlock_target_url(const ProbeTable& table, std::string_view service_id) {
    for (const auto& target : table.unlock_targets) {
        if (target.service_id == service_id) return target.url;
    }
    return std::nullopt;
}

}  // namespace corvent::client_runtime
