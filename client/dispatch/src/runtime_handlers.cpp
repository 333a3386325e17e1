// The handlers of the connection rows: the owners' commands over the managed
// connection state and, where they read the profile, the account state.
#include <utility>
#include <variant>

#include "corvent/claude_protection/claude_protection.hpp"
#include "corvent/client_runtime/failover.hpp"
#include "corvent/client_runtime/helper_commands.hpp"
#include "corvent/client_runtime/privilege.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"
#include "corvent/client_runtime/runtime_commands.hpp"
#include "corvent/login/app_state.hpp"
#include "handlers.hpp"

namespace corvent::client::dispatch::handlers {
namespace {

using client_runtime::CommandResult;

// Connects the connection rows to the client_runtime and claude_protection commands and turns
// their results into an Answer. Each handler passes on the states its row declared, adds the
// profile source or the request where the command takes one, and returns the converted result. The
// states are dereferenced unchecked because the dispatcher refuses a call whose declared state is
// missing. Failures come either as a variant, whose active alternative becomes the JSON rejection,
// or as plain text, which goes through refuse.
Answer runtime_answer(CommandResult result) {
    if (result) return *std::move(result);
    // The visitor takes the failure by reference and moves it out of this function's own result,
    // so each alternative must be convertible to Json.
    return std::unexpected(std::visit([](auto& failure) { return json::Json(std::move(failure)); }, result.error()));
}

// Overload for commands that fail with plain text; the result type of the command picks between
// the two.
Answer runtime_answer(std::expected<json::Json, std::string> result) {
    if (!result) return refuse(std::move(result.error()));
    return *std::move(result);
}

// A helper service command over the connection state and the machine.
Answer helper_command(Call& call, std::expected<client_runtime::HelperStatus, std::string> (*run)(
                                      const client_runtime::HelperCommandContext&)) {
    // Asked for before the runtime state is touched. The command table test calls these handlers
    // with an empty runtime and expects this refusal, so the order matters.
    auto system = call.host.helper_system();
    if (!system) return refuse(std::string(kCommandUnavailable));
    const auto context = client_runtime::helper_command_context(*call.runtime, *std::move(system));
    auto status = run(context);
    if (!status) return refuse(std::move(status.error()));
    return status->to_json();
}

// Needs AppState in the row as well as RuntimeAppState; without it call.account is empty here.
client_runtime::RuntimeProfileSource& profiles(Call& call) { return call.account->runtime_profile_source(); }
// Dereferences what arg returns, and arg gives null for an absent or null value. Use it only in
// rows that require "request"; connect does not, and passes the pointer instead.
const json::Json& request_of(const Call& call) { return *call.arg("request"); }

}  // namespace

Answer runtime_snapshot(Call& call) { return runtime_answer(client_runtime::runtime_snapshot_command(*call.runtime)); }
// Needs no runtime_answer, as the result converts to an Answer directly.
Answer runtime_failover_snapshot(Call& call) { return client_runtime::runtime_failover_snapshot(*call.runtime); }
Answer runtime_set_failover_plan(Call& call) {
    return runtime_answer(client_runtime::runtime_set_failover_plan(*call.runtime, request_of(call)));
}
Answer claude_protection_snapshot(Call& call) {
    return claude_protection::claude_protection_snapshot(*call.account, *call.runtime).to_json();
}
Answer claude_protection_save(Call& call) {
    // The reader has already checked the shape, but this parse can still fail on its own, so its
    // failure gets the same wording as a refused argument.
    auto save = claude_protection::SaveRequest::from_json(request_of(call));
    if (!save) return refuse(invalid_args_text("request", call.name, "invalid ClaudeProtectionSaveRequest"));
    auto saved = claude_protection::claude_protection_save(*call.account, *call.runtime, *save);
    if (!saved) return refuse(std::move(saved.error()));
    // The saved state is the answer, so the page need not ask for a snapshot afterwards.
    return saved->to_json();
}
Answer runtime_environment(Call& call) {
    return runtime_answer(client_runtime::runtime_environment_command(*call.runtime));
}
Answer runtime_set_proxy_port(Call& call) {
    // The port goes on as raw JSON under its own key, not inside a "request" object.
    return runtime_answer(client_runtime::runtime_set_proxy_port_command(*call.runtime, *call.arg("port")));
}
Answer runtime_network_probe(Call& call) {
    return runtime_answer(client_runtime::runtime_network_probe_command(*call.runtime));
}
Answer runtime_test_unlock(Call& call) {
    return runtime_answer(client_runtime::runtime_test_unlock_command(*call.runtime, request_of(call)));
}
// A call without "request" (or with null) connects as an empty request does.
Answer connect(Call& call) {
    // The pointer may be null here, and the command takes it in that form.
    return runtime_answer(client_runtime::connect_command(*call.runtime, profiles(call), call.arg("request")));
}
Answer disconnect(Call& call) { return runtime_answer(client_runtime::disconnect_command(*call.runtime)); }
Answer runtime_select_node(Call& call) {
    return runtime_answer(client_runtime::runtime_select_node_command(*call.runtime, profiles(call), request_of(call)));
}
Answer runtime_verify_node_switch(Call& call) {
    return runtime_answer(client_runtime::runtime_verify_node_switch_command(*call.runtime, request_of(call)));
}
Answer runtime_test_delay(Call& call) {
    return runtime_answer(client_runtime::runtime_test_delay_command(*call.runtime, profiles(call), request_of(call)));
}
Answer runtime_traffic(Call& call) { return runtime_answer(client_runtime::runtime_traffic_command(*call.runtime)); }
Answer runtime_set_route_mode(Call& call) {
    return runtime_answer(client_runtime::runtime_set_route_mode_command(*call.runtime, request_of(call)));
}
Answer runtime_route_mode(Call& call) {
    return runtime_answer(client_runtime::runtime_route_mode_command(*call.runtime));
}
Answer runtime_group_selections(Call& call) {
    // "groupNames" is a top-level argument, so request_of does not apply. The row must require it
    // because the pointer is dereferenced at once.
    return runtime_answer(
        client_runtime::runtime_group_selections_command(*call.runtime, profiles(call), *call.arg("groupNames")));
}
Answer runtime_diagnostics(Call& call) {
    return runtime_answer(client_runtime::runtime_diagnostics_command(*call.runtime));
}
Answer runtime_retry_rule_providers(Call& call) {
    return runtime_answer(client_runtime::runtime_retry_rule_providers_command(*call.runtime));
}
Answer runtime_lost_selections_notice(Call& call) {
    return runtime_answer(client_runtime::runtime_lost_selections_notice_command(*call.runtime));
}
// The four helper commands share one path and differ only in the function handed over.
Answer helper_status(Call& call) { return helper_command(call, client_runtime::helper_status); }
Answer helper_install(Call& call) { return helper_command(call, client_runtime::helper_install); }
Answer helper_uninstall(Call& call) { return helper_command(call, client_runtime::helper_uninstall); }
Answer helper_self_update(Call& call) { return helper_command(call, client_runtime::helper_self_update); }
// A host without the shell's relaunch side (or elevation) cannot relaunch.
Answer runtime_relaunch_as_admin(Call& call) {
    client_runtime::RelaunchShell* shell = call.host.relaunch_shell();
    client_runtime::ElevatedStarter* starter = call.host.elevated_starter();
    // Both parts are needed, and both are checked before the runtime state is dereferenced. The
    // command table test relies on that, since its Call has no runtime.
    if (shell == nullptr || starter == nullptr) return refuse(std::string(kCommandUnavailable));
    auto relaunched = client_runtime::runtime_relaunch_as_admin(*call.runtime, *shell, *starter);
    if (!relaunched) return refuse(std::move(relaunched.error()));
    // Success carries no data, so the page receives a JSON null.
    return json::Json(nullptr);
}
Answer shutdown(Call& call) { return runtime_answer(client_runtime::shutdown_command(*call.runtime)); }
Answer runtime_configuration_matches(Call& call) {
    // Compares against the profile source, so the row declares both the runtime and the account
    // state.
    return runtime_answer(client_runtime::runtime_configuration_matches_command(*call.runtime, profiles(call)));
}

}  // namespace corvent::client::dispatch::handlers
