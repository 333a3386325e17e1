#pragma once
// The connection commands the page calls: each takes the managed states and
// the decoded argument and answers JSON, or fails with a text or (connect
// and disconnect) the ConnectionError object.
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "corvent/base/json.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"

namespace corvent::client_runtime {

// Where the commands read the committed profile: the account state.
class RuntimeProfileSource {
public:
    virtual ~RuntimeProfileSource() = default;
    // The committed profile with the active protection plan applied; none
    // without a committed profile; an error text when it cannot be read.
    virtual std::expected<std::optional<RuntimeProfile>, std::string> runtime_profile() = 0;
};

// A command's failure as the page receives it: a text, or a JSON object.
using CommandFailure = std::variant<std::string, json::Json>;
using CommandResult = std::expected<json::Json, CommandFailure>;

// `request` is the decoded "request" argument, or null when absent.
CommandResult connect_command(RuntimeAppState& runtime, RuntimeProfileSource& login, const json::Json* request);
CommandResult disconnect_command(RuntimeAppState& runtime);
CommandResult shutdown_command(RuntimeAppState& runtime);
CommandResult runtime_snapshot_command(RuntimeAppState& runtime);
CommandResult runtime_configuration_matches_command(RuntimeAppState& runtime, RuntimeProfileSource& login);
CommandResult runtime_environment_command(const RuntimeAppState& runtime);
// `port` is the decoded "port" argument: a number 0..65535.
CommandResult runtime_set_proxy_port_command(RuntimeAppState& runtime, const json::Json& port);
CommandResult runtime_lost_selections_notice_command(const RuntimeAppState& runtime);

// The node page's commands; each argument is the decoded "request" (or
// "groupNames") argument.
CommandResult runtime_select_node_command(RuntimeAppState& runtime, RuntimeProfileSource& login,
                                          const json::Json& request);
CommandResult runtime_verify_node_switch_command(RuntimeAppState& runtime, const json::Json& request);
CommandResult runtime_test_delay_command(RuntimeAppState& runtime, RuntimeProfileSource& login,
                                         const json::Json& request);
CommandResult runtime_group_selections_command(RuntimeAppState& runtime, RuntimeProfileSource& login,
                                               const json::Json& group_names);
CommandResult runtime_route_mode_command(RuntimeAppState& runtime);
CommandResult runtime_set_route_mode_command(RuntimeAppState& runtime, const json::Json& request);
CommandResult runtime_traffic_command(RuntimeAppState& runtime);

// The probes through the local proxy and the diagnostics; `request` is the
// decoded "request" argument.
CommandResult runtime_network_probe_command(const RuntimeAppState& runtime);
CommandResult runtime_test_unlock_command(const RuntimeAppState& runtime, const json::Json& request);
CommandResult runtime_diagnostics_command(const RuntimeAppState& runtime);
CommandResult runtime_retry_rule_providers_command(const RuntimeAppState& runtime);

}  // namespace corvent::client_runtime
