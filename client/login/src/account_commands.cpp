// The sign-in, cancel and snapshot commands.
#include "corvent/login/account_commands.hpp"

#include <utility>

#include "command_arguments.hpp"
#include "corvent/login/operation_guard.hpp"
#include "corvent/login/sign_in.hpp"

namespace corvent::login {
namespace {

// Owns its strings, because the operation's callback in login_start reads them by reference while
// the sign-in runs.
struct LoginStartRequest {
    std::string request_id;
    SignInInput input;
};

// Stops at the first member that fails and returns its error, in the order requestId, identifier,
// account, password. The last two go through the optional readers. The identifier is passed on as
// received, with no trimming or length check here.
detail::Argument<LoginStartRequest> read_login_start(const json::Json& object) {
    auto request_id = detail::text_member(object, "requestId");
    if (!request_id) return std::unexpected(std::move(request_id.error()));
    auto identifier = detail::text_member(object, "identifier");
    if (!identifier) return std::unexpected(std::move(identifier.error()));
    auto account = detail::optional_text_member(object, "account");
    if (!account) return std::unexpected(std::move(account.error()));
    auto password = detail::optional_secret_member(object, "password");
    if (!password) return std::unexpected(std::move(password.error()));
    return LoginStartRequest{std::move(*request_id),
                             SignInInput{std::move(*identifier), std::move(*account), std::move(*password)}};
}

}  // namespace

// The arguments are read before the operation slot is asked for, so a malformed request returns
// its error without holding up another operation. The request id names the operation in the slot
// and also goes to run_login.
AccountCommandResult login_start(AppState& state, const json::Json* request, LoginProgressSink& progress,
                                 const std::shared_ptr<MonotonicClock>& clock) {
    auto read = read_login_start(detail::argument_object(request));
    if (!read) return std::unexpected(std::move(read.error()));
    const LoginStartRequest& start = *read;
    auto result = run_account_operation<LoginResult>(
        state.operation_slot(), start.request_id, kSignInLimit, clock,
        [&](const OperationRun& run) { return run_login(state, start.input, start.request_id, run, progress); });
    if (!result) return std::unexpected(std::move(result.error()));
    return result->to_json();
}

// The inner call picks the overload that takes the operation slot, and its result is the JSON
// answer. The only error from here is a requestId that could not be read.
AccountCommandResult login_cancel(AppState& state, const json::Json* arguments) {
    auto request_id = detail::text_member(detail::argument_object(arguments), "requestId");
    if (!request_id) return std::unexpected(std::move(request_id.error()));
    return json::Json(login_cancel(state.operation_slot(), *request_id));
}

// Takes its own session summary, as profile_snapshot does, so a session change between the two
// calls can show in one and not the other.
AccountCommandResult session_snapshot(const AppState& state) { return state.session_summary().to_json(); }

AccountCommandResult profile_snapshot(const AppState& state) { return state.session_summary().profile_json(); }

}  // namespace corvent::login
