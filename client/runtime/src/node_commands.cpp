// The node page's commands over the node controls: decode the argument, run,
// answer JSON or the failure's text.
#include "corvent/client_runtime/delay_tests.hpp"
#include "corvent/client_runtime/node_selection.hpp"
#include "corvent/client_runtime/route_controls.hpp"
#include "corvent/client_runtime/runtime_commands.hpp"

namespace corvent::client_runtime {
namespace {

// Folds a control's result into a command's answer. An error's text is moved into a CommandFailure
// and to_json is not called; a value goes through to_json, whose return must convert to
// CommandResult.
template <typename T, typename ToJson>
CommandResult answer(std::expected<T, std::string> result, ToJson&& to_json) {
    if (!result) return std::unexpected(CommandFailure(std::move(result.error())));
    return to_json(*result);
}

// Used for arguments that do not decode, before the control behind the command has run.
CommandResult refuse(std::string text) { return std::unexpected(CommandFailure(std::move(text))); }

json::Json route_mode_json(RouteMode mode) { return json::Json(std::string(route_mode_word(mode))); }

// All or nothing: ["A", 3] is refused with the same text as a value that is no array, and the
// names read so far are dropped. An empty array is accepted and gives an empty list.
std::expected<std::vector<std::string>, std::string> group_names_of(const json::Json& value) {
    if (!value.is_array()) return std::unexpected("groupNames must be an array of group names");
    std::vector<std::string> names;
    names.reserve(value.size());
    for (const auto& name : value) {
        if (!name.is_string()) return std::unexpected("groupNames must be an array of group names");
        names.push_back(name.get<std::string>());
    }
    return names;
}

}  // namespace

// Decodes first and returns on failure, so a malformed request reaches neither the runtime nor the
// profile source. The other commands that take an argument keep the same order.
CommandResult runtime_select_node_command(RuntimeAppState& runtime, RuntimeProfileSource& login,
                                          const json::Json& request) {
    auto decoded = SelectNodeRequest::from_json(request);
    if (!decoded) return refuse(decoded.error());
    return answer(runtime_select_node(runtime, login, *decoded), [](const auto& r) { return r.to_json(); });
}

CommandResult runtime_verify_node_switch_command(RuntimeAppState& runtime, const json::Json& request) {
    auto decoded = VerifyNodeSwitchRequest::from_json(request);
    if (!decoded) return refuse(decoded.error());
    return answer(runtime_verify_node_switch(runtime, *decoded), [](const auto& r) { return r.to_json(); });
}

CommandResult runtime_test_delay_command(RuntimeAppState& runtime, RuntimeProfileSource& login,
                                         const json::Json& request) {
    auto decoded = DelayTestRequest::from_json(request);
    if (!decoded) return refuse(decoded.error());
    return answer(runtime_test_delay(runtime, login, *decoded), [](const auto& r) { return r.to_json(); });
}

CommandResult runtime_group_selections_command(RuntimeAppState& runtime, RuntimeProfileSource& login,
                                               const json::Json& group_names) {
    auto names = group_names_of(group_names);
    if (!names) return refuse(names.error());
    return answer(runtime_group_selections(runtime, login, *names), [](const SelectionMap& map) {
        // Begun as an explicit object so that an empty map is answered as {} and not as null.
        json::Json out = json::Json::object();
        for (const auto& [group, node] : map) out[group] = node;
        return out;
    });
}

// Takes no argument, so the only failure it can answer is the control's own.
CommandResult runtime_route_mode_command(RuntimeAppState& runtime) {
    return answer(runtime_route_mode(runtime), route_mode_json);
}

CommandResult runtime_set_route_mode_command(RuntimeAppState& runtime, const json::Json& request) {
    auto decoded = RouteModeRequest::from_json(request);
    if (!decoded) return refuse(decoded.error());
    // The answer carries the mode the control returns, not an echo of the one requested.
    return answer(runtime_set_route_mode(runtime, decoded->mode), route_mode_json);
}

CommandResult runtime_traffic_command(RuntimeAppState& runtime) {
    return answer(runtime_traffic(runtime), [](const auto& r) { return r.to_json(); });
}

}  // namespace corvent::client_runtime
