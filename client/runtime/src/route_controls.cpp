// The node page's reads of the running core (group members, route mode,
// traffic), the saved answers while nothing runs, and the route-mode change.
#include "corvent/client_runtime/route_controls.hpp"

#include <algorithm>

#include "corvent/client_runtime/runtime_app_state.hpp"
#include "corvent/client_runtime/runtime_commands.hpp"
#include "request_fields.hpp"

namespace corvent::client_runtime {
namespace {

std::unexpected<std::string> route_failure(const mihomo::ControllerError& error) {
    return std::unexpected(error.display());
}

// Two-way choice: any value other than Global goes to the core as Rule, so a further stored mode
// would need its own case here and in stored_mode.
mihomo::RouteMode core_mode(RouteMode mode) {
    return mode == RouteMode::Global ? mihomo::RouteMode::Global : mihomo::RouteMode::Rule;
}

// A core mode that is neither global nor rule is also reported as Rule, since the stored type is
// mapped to two values here.
RouteMode stored_mode(mihomo::RouteMode mode) {
    return mode == mihomo::RouteMode::Global ? RouteMode::Global : RouteMode::Rule;
}

// In global mode the core sends everything through its built-in "GLOBAL"
// group; left on "DIRECT" that would bypass every proxy, so it is pointed at
// the main group, with the first-connection test. Anything but a clear
// "DIRECT" is left as the user set it.
std::expected<void, std::string> point_global_at_main_group(RuntimeAppState& state) {
    const auto main_group = state.main_group();
    // Without a main group there is nothing to point at, which counts as success, so the caller
    // keeps global mode.
    if (!main_group) return {};
    const auto global = state.controller_endpoint().selected_member("GLOBAL");
    // A failed read of "GLOBAL" ends here as well and is not passed on as an error; a member such
    // as "Proxy" is left alone, and just an exact "DIRECT" goes on to the switch.
    if (!global || *global != "DIRECT") return {};
    return state.verify_node_switch("GLOBAL", *main_group);
}

}  // namespace

std::expected<RouteModeRequest, std::string> RouteModeRequest::from_json(const json::Json& value) {
    auto texts = detail::text_members(value, {"mode"});
    if (!texts) return std::unexpected(std::move(texts.error()));
    // text_members returned one text per asked key, so index 0 exists. For {"mode":"global"} it
    // holds "global"; {"mode":"Global"} passes the shape check but fails here, as the words are
    // compared exactly.
    const auto mode = parse_route_mode((*texts)[0]);
    if (!mode) return std::unexpected("unknown route mode \"" + (*texts)[0] + "\", expected \"rule\" or \"global\"");
    return RouteModeRequest{*mode};
}

std::expected<SelectionMap, std::string> runtime_group_selections(const RuntimeAppState& state,
                                                                  RuntimeProfileSource& login,
                                                                  const std::vector<std::string>& group_names) {
    // A live connection is asked through the core. While idle the answer is worked out from the
    // profile and the saved selections, so the page can show choices before a connect.
    if (!state.is_idle()) return current_group_selections(state, group_names);
    auto profile = login.runtime_profile();
    if (!profile) return std::unexpected(std::move(profile.error()));
    // A missing profile and one that does not parse both give an empty map, not an error; an error
    // is kept for a profile source that failed.
    const auto parsed = *profile ? parse_runtime_profile((*profile)->text) : std::nullopt;
    if (!parsed) return SelectionMap{};
    return effective_selections(*parsed, state.selections().snapshot(), group_names);
}

std::expected<SelectionMap, std::string> current_group_selections(const RuntimeAppState& state,
                                                                  const std::vector<std::string>& group_names) {
    auto operations = state.lock_operations();
    if (auto connected = require_connected(state.engine().snapshot()); !connected) {
        return std::unexpected(std::move(connected.error()));
    }
    const mihomo::Controller controller = state.controller_endpoint();
    SelectionMap members;
    // Names beyond the limit are not asked and get no entry, which bounds how many core requests
    // one call makes while it holds the operation lock.
    const std::size_t asked = std::min(group_names.size(), kMaxGroupQueries);
    for (std::size_t i = 0; i < asked; ++i) {
        // A group whose read fails is skipped, so the map can hold fewer names than were asked and
        // callers must look names up, not count on them.
        if (auto member = controller.selected_member(group_names[i])) members[group_names[i]] = std::move(*member);
    }
    // Answers read while the connection went away describe no connection.
    if (auto connected = require_connected(state.engine().snapshot()); !connected) {
        return std::unexpected(std::move(connected.error()));
    }
    return members;
}

std::expected<RouteMode, std::string> runtime_route_mode(const RuntimeAppState& state) {
    if (state.is_idle()) return state.route_mode().get();
    return route_mode_live(state);
}

std::expected<RouteMode, std::string> route_mode_live(const RuntimeAppState& state) {
    auto operations = state.lock_operations();
    if (auto connected = require_connected(state.engine().snapshot()); !connected) {
        return std::unexpected(std::move(connected.error()));
    }
    const auto mode = state.controller_endpoint().route_mode();
    if (!mode) return route_failure(mode.error());
    // The mode was read between two checks; if the connection ended meanwhile the answer is
    // dropped, not shown as the current one.
    if (auto connected = require_connected(state.engine().snapshot()); !connected) {
        return std::unexpected(std::move(connected.error()));
    }
    return stored_mode(*mode);
}

std::expected<RouteMode, std::string> runtime_set_route_mode(RuntimeAppState& state, RouteMode mode) {
    if (state.is_idle()) {
        // The next connect sends it.
        state.route_mode().set(mode);
        return mode;
    }
    auto operations = state.lock_operations();
    return set_route_mode_live(state, mode);
}

// Takes no lock itself. runtime_set_route_mode already holds the operation lock when it calls
// this, and that plain mutex must not be locked twice by one thread, so other callers must take it
// first.
std::expected<RouteMode, std::string> set_route_mode_live(RuntimeAppState& state, RouteMode mode) {
    // Counted up before the first check, so the epoch moves on even when the change is then
    // refused.
    ++state.selection_epoch();
    if (auto connected = require_connected(state.engine().snapshot()); !connected) {
        return std::unexpected(std::move(connected.error()));
    }
    const mihomo::Controller controller = state.controller_endpoint();
    if (auto set = controller.request(mihomo::routes::SetRouteMode{core_mode(mode)}); !set) {
        return route_failure(set.error());
    }
    // Checked again before anything is stored: a connection lost during the request returns an
    // error and leaves the saved mode as it was.
    if (auto connected = require_connected(state.engine().snapshot()); !connected) {
        return std::unexpected(std::move(connected.error()));
    }
    if (mode == RouteMode::Global) {
        if (auto pointed = point_global_at_main_group(state); !pointed) {
            // Global mode with "GLOBAL" left on "DIRECT" would carry all
            // traffic unproxied: the core goes back to rules; the stored mode
            // stays as it was.
            (void)controller.request(mihomo::routes::SetRouteMode{mihomo::RouteMode::Rule});
            return std::unexpected(std::move(pointed.error()));
        }
    }
    // Saved last, after the core took the mode and, for global, after "GLOBAL" was dealt with.
    // Every failure above returns first, so a refused mode is not what the next connect sends.
    state.route_mode().set(mode);
    return mode;
}

std::expected<mihomo::TrafficSnapshot, std::string> runtime_traffic(const RuntimeAppState& state) {
    // Needs no operation lock, so a traffic read does not wait behind a running connect or mode
    // change; the connection is checked once, before the read.
    if (auto connected = require_connected(state.engine().snapshot()); !connected) {
        return std::unexpected(std::move(connected.error()));
    }
    auto traffic = state.controller_endpoint().traffic();
    if (!traffic) return route_failure(traffic.error());
    return *traffic;
}

}  // namespace corvent::client_runtime
