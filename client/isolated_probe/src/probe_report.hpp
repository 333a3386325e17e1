#pragma once
// What the acceptance run found, and the sanitised report it becomes: flags,
// the probe's time or failure text, the environment; never an address, a
// node, a group or a country.
#include <cstdint>
#include <optional>
#include <string>

#include "corvent/base/json.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"

namespace corvent::isolated_probe {

struct ProbeFindings {
    client_runtime::RuntimeEnvironment environment;
    bool core_ready = false;
    bool selected_path_requested = false;
    bool node_selection_applied = false;
    bool saved_path_requested = false;
    bool saved_path_changed = false;
    bool route_mode_verified = false;
    std::optional<std::uint64_t> probe_elapsed_ms;  // the exit-address probe succeeded
    std::optional<std::string> probe_failure;
    bool traffic_observed = false;
    bool owned_core_stopped = false;
    bool negative_control_blocked = false;
};

// The verdict and the result code, and the report with its keys in byte
// order.
json::Json probe_report(const ProbeFindings& found);

}  // namespace corvent::isolated_probe
