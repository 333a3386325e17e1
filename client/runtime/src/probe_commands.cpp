// The probe and diagnostics commands of the page: decode the argument, run,
// answer JSON or the failure's text.
#include "corvent/client_runtime/diagnostics.hpp"
#include "corvent/client_runtime/exit_probe.hpp"
#include "corvent/client_runtime/runtime_commands.hpp"
#include "corvent/client_runtime/unlock_test.hpp"

namespace corvent::client_runtime {
namespace {

// No converter is passed, since each result type used here has its own to_json. A failure's text
// is moved into the CommandFailure.
template <typename T>
CommandResult answer(std::expected<T, std::string> result) {
    if (!result) return std::unexpected(CommandFailure(std::move(result.error())));
    return result->to_json();
}

}  // namespace

CommandResult runtime_network_probe_command(const RuntimeAppState& runtime) {
    return answer(runtime_network_probe(runtime));
}

// A request that does not decode is answered before the test starts, so it causes no traffic.
CommandResult runtime_test_unlock_command(const RuntimeAppState& runtime, const json::Json& request) {
    auto decoded = UnlockTestRequest::from_json(request);
    if (!decoded) return std::unexpected(CommandFailure(std::move(decoded.error())));
    return answer(runtime_test_unlock(runtime, *decoded));
}

// Has no failure to pass on: the report is turned into JSON directly and not through answer.
CommandResult runtime_diagnostics_command(const RuntimeAppState& runtime) {
    return runtime_diagnostics(runtime).to_json();
}

// Takes no argument, so a failure can only come from the retry itself.
CommandResult runtime_retry_rule_providers_command(const RuntimeAppState& runtime) {
    return answer(runtime_retry_rule_providers(runtime));
}

}  // namespace corvent::client_runtime
