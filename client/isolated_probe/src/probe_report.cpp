/*
 * Turns the findings of a finished run into a verdict, one error code and a JSON object. The
 * verdict comes first because the last error code depends on it, and the finished object is
 * rebuilt with ordered keys on return.
 */
#include "probe_report.hpp"

#include <algorithm>
#include <vector>

#include "corvent/isolated_probe/isolated_probe.hpp"

namespace corvent::isolated_probe {
namespace {

// The members' keys in byte order, nested objects too.
json::Json sorted(const json::Json& value) {
    // Ends the recursion: scalars and arrays come back as they are, so objects inside an array
    // keep their own order.
    if (!value.is_object()) return value;
    std::vector<std::string> keys;
    for (const auto& [key, member] : value.items()) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    json::Json out = json::Json::object();
    for (const auto& key : keys) out[key] = sorted(value.at(key));
    return out;
}

json::Json optional_json(const auto& value) { return value ? json::Json(*value) : json::Json(); }

}  // namespace

json::Json probe_report(const ProbeFindings& found) {
    const bool probed = found.probe_elapsed_ms.has_value();
    // With a saved path, true means the group moved off the saved node. Without one there is
    // nothing to rescue, so it must not hold back the verdict.
    const bool saved_path_kept = found.saved_path_requested ? found.saved_path_changed : true;
    const bool passed = probed && found.negative_control_blocked && found.traffic_observed &&
                        found.owned_core_stopped && saved_path_kept && found.route_mode_verified;
    json::Json error;
    // The earliest failure wins. A core that never connected also leaves the probe without a time,
    // so it has to be tested first. The last code covers the negative control, the traffic, the
    // core stop and the route mode; a pass leaves null.
    if (!found.core_ready) error = "core_start_failed";
    else if (!probed) error = "proxy_probe_failed";
    else if (!saved_path_kept) error = "saved_path_not_rescued";
    else if (!passed) error = "acceptance_incomplete";
    json::Json report = json::Json::object();
    report["boundary"] = std::string(kBoundary);
    report["coreReady"] = found.core_ready;
    report["environment"] = found.environment.to_json();
    report["error"] = error;
    report["explicitProxyRequest"] = probed;
    report["mode"] = "local_proxy";
    report["negativeControlBlockedAfterShutdown"] = found.negative_control_blocked;
    report["nodeSelectionApplied"] = found.node_selection_applied;
    report["ownedCoreStopped"] = found.owned_core_stopped;
    report["passed"] = passed;
    report["privateDataPrinted"] = false;
    report["probeElapsedMs"] = optional_json(found.probe_elapsed_ms);
    report["probeFailure"] = optional_json(found.probe_failure);
    report["routeModeReadbackVerified"] = found.route_mode_verified;
    report["savedPathChanged"] = found.saved_path_changed;
    report["savedPathRequested"] = found.saved_path_requested;
    report["selectedPathRequested"] = found.selected_path_requested;
    report["trafficObservedInOwnedCore"] = found.traffic_observed;
    return sorted(report);
}

}  // namespace corvent::isolated_probe
