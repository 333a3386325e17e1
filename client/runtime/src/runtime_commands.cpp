/*
 * Turns page commands into calls on the connection state and their results into JSON. Input is
 * decoded and range-checked here, while the state's own methods apply the finer rules. Failures
 * leave in one of two forms: a connection error as a JSON object, or a plain text.
 */
#include "corvent/client_runtime/runtime_commands.hpp"

namespace corvent::client_runtime {
namespace {

CommandResult fail_with(const ConnectionError& error) { return std::unexpected(CommandFailure(error.to_json())); }
CommandResult fail_with(std::string text) { return std::unexpected(CommandFailure(std::move(text))); }

}  // namespace

CommandResult connect_command(RuntimeAppState& runtime, RuntimeProfileSource& login, const json::Json* request) {
    auto decoded = ConnectRequest::from_json(request);
    if (!decoded) return fail_with(decoded.error());
    auto profile = login.runtime_profile();
    // A source that failed and a source without a profile get the same answer; the source's own
    // error text is dropped here.
    if (!profile || !*profile) return fail_with(ConnectionError{runtime::EventKind::ProfileInvalid, false});
    auto connected = runtime.connect(*decoded, **profile);
    if (!connected) return fail_with(connected.error());
    return connected->to_json();
}

CommandResult disconnect_command(RuntimeAppState& runtime) {
    auto stopped = runtime.disconnect();
    if (!stopped) return fail_with(stopped.error());
    return stopped->to_json();
}

CommandResult shutdown_command(RuntimeAppState& runtime) {
    if (auto done = runtime.shutdown(); !done) return fail_with(done.error());
    return runtime.engine().snapshot().to_json();
}

CommandResult runtime_snapshot_command(RuntimeAppState& runtime) { return runtime.snapshot().to_json(); }

CommandResult runtime_configuration_matches_command(RuntimeAppState& runtime, RuntimeProfileSource& login) {
    // Held over both the fetch and the comparison, so an operation that takes this lock cannot
    // change the running profile in between. With no profile the answer is false, not an error.
    auto operations = runtime.lock_operations();
    auto profile = login.runtime_profile();
    if (!profile) return fail_with(profile.error());
    return json::Json(profile->has_value() && runtime.is_running_profile((*profile)->text));
}

CommandResult runtime_environment_command(const RuntimeAppState& runtime) { return runtime.environment().to_json(); }

CommandResult runtime_set_proxy_port_command(RuntimeAppState& runtime, const json::Json& port) {
    const auto number = json::as_u64(port);
    // Must come before the cast, which would wrap: 70000 would turn into 4464 and pass as a valid
    // port. A value such as 80 passes here and is turned down by set_proxy_port, whose lower bound
    // is 1024.
    if (!number || *number > 65535) return fail_with("port must be a whole number from 0 to 65535");
    auto changed = runtime.set_proxy_port(static_cast<std::uint16_t>(*number));
    if (!changed) return fail_with(changed.error());
    return changed->to_json();
}

CommandResult runtime_lost_selections_notice_command(const RuntimeAppState& runtime) {
    return json::Json(lost_selections_notice(runtime.lost_selections()));
}

}  // namespace corvent::client_runtime
