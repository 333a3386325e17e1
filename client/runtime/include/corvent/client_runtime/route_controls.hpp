#pragma once
// The node page's reads of the running core: the chosen member of each
// group, the route mode and the traffic totals; and the route-mode change.
// While idle the group and route-mode reads answer from the saved choices.
#include <expected>
#include <string>
#include <vector>

#include "corvent/base/json.hpp"
#include "corvent/client_runtime/route_mode.hpp"
#include "corvent/client_runtime/selection_store.hpp"
#include "corvent/mihomo/controller_replies.hpp"

namespace corvent::client_runtime {

class RuntimeAppState;
class RuntimeProfileSource;

// Only this many group names of one request are asked.
inline constexpr std::size_t kMaxGroupQueries = 64;

// {"mode": "rule" | "global"}; anything else is refused.
struct RouteModeRequest {
    RouteMode mode = RouteMode::Rule;

    static std::expected<RouteModeRequest, std::string> from_json(const json::Json& value);
};

std::expected<SelectionMap, std::string> runtime_group_selections(const RuntimeAppState& state,
                                                                  RuntimeProfileSource& login,
                                                                  const std::vector<std::string>& group_names);
// The live answer: groups the core could answer, of the first 64 names.
std::expected<SelectionMap, std::string> current_group_selections(const RuntimeAppState& state,
                                                                  const std::vector<std::string>& group_names);

std::expected<RouteMode, std::string> runtime_route_mode(const RuntimeAppState& state);
std::expected<RouteMode, std::string> route_mode_live(const RuntimeAppState& state);

std::expected<RouteMode, std::string> runtime_set_route_mode(RuntimeAppState& state, RouteMode mode);
// Sets the core's route mode while connected and stores it; the caller holds
// the operation lock.
std::expected<RouteMode, std::string> set_route_mode_live(RuntimeAppState& state, RouteMode mode);

std::expected<mihomo::TrafficSnapshot, std::string> runtime_traffic(const RuntimeAppState& state);

}  // namespace corvent::client_runtime
