// Registration, password recovery, e-mail codes and the panel's registration options. The local checks come
// first and refuse before the operation slot or the panel is touched.
#include <stop_token>
#include <utility>

#include "command_arguments.hpp"
#include "corvent/login/account_commands.hpp"
#include "corvent/login/account_input.hpp"
#include "corvent/login/operation_guard.hpp"
#include "corvent/login/sign_in.hpp"

namespace corvent::login {
namespace {

using auth::RegistrationOptions;
using detail::Argument;

using detail::refused;

std::unexpected<std::string> invalid_registration() { return refused(LoginError::of(LoginError::Kind::InvalidRequest)); }

json::Json success() {
    json::Json out = json::Json::object();
    out["success"] = true;
    return out;
}

json::Json options_json(const RegistrationOptions& options) {
    json::Json out = json::Json::object();
    out["registerEnabled"] = options.register_enabled;
    out["emailVerifyEnabled"] = options.email_verify_enabled;
    out["inviteRequired"] = options.invite_required;
    return out;
}

std::expected<RegistrationOptions, LoginError> fetch_options(AppState& state, const OperationRun& run) {
    return run.call_auth<RegistrationOptions>(
        [backend = state.auth_backend()](std::stop_token token) { return backend->guest_config(std::move(token)); },
        kPanelCallLimit);
}

// ---- e-mail code ----

struct EmailVerifyRequest {
    std::string request_id;
    std::string email;
    std::string purpose;
};

Argument<EmailVerifyRequest> read_email_verify(const json::Json& object) {
    auto request_id = detail::text_member(object, "requestId");
    if (!request_id) return std::unexpected(std::move(request_id.error()));
    auto email = detail::text_member(object, "email");
    if (!email) return std::unexpected(std::move(email.error()));
    auto purpose = detail::text_member(object, "purpose");
    if (!purpose) return std::unexpected(std::move(purpose.error()));
    return EmailVerifyRequest{std::move(*request_id), std::move(*email), std::move(*purpose)};
}

// ---- registration and recovery ----

// What both requests carry: the operation's id, the address, the (new) password and the mailed code.
struct AccountRequest {
    std::string request_id;
    std::string email;
    secret::SecretText password;
    std::string email_code;
};

struct RegisterRequest : AccountRequest {
    std::optional<std::string> invite_code;
};

using ForgetRequest = AccountRequest;

Argument<AccountRequest> read_account_request(const json::Json& object) {
    auto request_id = detail::text_member(object, "requestId");
    if (!request_id) return std::unexpected(std::move(request_id.error()));
    auto email = detail::text_member(object, "email");
    if (!email) return std::unexpected(std::move(email.error()));
    auto password = detail::secret_member(object, "password");
    if (!password) return std::unexpected(std::move(password.error()));
    auto email_code = detail::text_member(object, "emailCode");
    if (!email_code) return std::unexpected(std::move(email_code.error()));
    return AccountRequest{std::move(*request_id), std::move(*email), std::move(*password), std::move(*email_code)};
}

Argument<RegisterRequest> read_register(const json::Json& object) {
    auto fields = read_account_request(object);
    if (!fields) return std::unexpected(std::move(fields.error()));
    auto invite_code = detail::optional_text_member(object, "inviteCode");
    if (!invite_code) return std::unexpected(std::move(invite_code.error()));
    return RegisterRequest{std::move(*fields), std::move(*invite_code)};
}

// The account is created, then signed in to at once; the sign-in has no limit of its own here.
std::expected<LoginResult, LoginError> run_register(AppState& state, const RegisterRequest& request,
                                                    const std::string& email, const OperationRun& run,
                                                    LoginProgressSink& progress) {
    auto options = fetch_options(state, run);
    if (!options) return std::unexpected(options.error());
    auto invite = valid_invite_code(*options, request.invite_code);
    if (!invite) return std::unexpected(invite.error());
    auto code = valid_email_code(request.email_code, options->email_verify_enabled);
    if (!code) return std::unexpected(code.error());
    auto input = std::make_shared<const auth::RegisterInput>(
        auth::RegisterInput{email, request.password, std::move(*code), std::move(*invite)});
    auto registered = run.call_auth<void>(
        [backend = state.auth_backend(), input](std::stop_token token) {
            return backend->register_account(*input, std::move(token));
        },
        kPanelCallLimit);
    if (!registered) return std::unexpected(registered.error());
    const SignInInput sign_in{std::string(kRegistrationIdentifier), email, request.password};
    return run_login(state, sign_in, request.request_id, run, progress);
}

// ---- password recovery ----

// The options only decide whether the code is required: it is, unless they arrived and say otherwise.
std::expected<void, LoginError> run_forget(AppState& state, const ForgetRequest& request, const std::string& email,
                                           const OperationRun& run) {
    const auto options = fetch_options(state, run);
    const bool code_required = !options || options->email_verify_enabled;
    auto code = valid_email_code(request.email_code, code_required);
    if (!code) return std::unexpected(code.error());
    auto input = std::make_shared<const auth::ForgetPasswordInput>(
        auth::ForgetPasswordInput{email, request.password, std::move(*code)});
    return run.call_auth<void>(
        [backend = state.auth_backend(), input](std::stop_token token) {
            return backend->forget_password(*input, std::move(token));
        },
        kPanelCallLimit);
}

}  // namespace

AccountCommandResult account_guest_config(AppState& state, const std::shared_ptr<MonotonicClock>& clock) {
    // A token of its own: login_cancel cannot reach it.
    const std::stop_source own;
    auto options = auth_outcome<RegistrationOptions>(call_auth_backend<RegistrationOptions>(
        [backend = state.auth_backend()](std::stop_token token) { return backend->guest_config(std::move(token)); },
        kPanelCallLimit, clock, own.get_token()));
    if (!options) return refused(options.error());
    return options_json(*options);
}

AccountCommandResult account_send_email_verify(AppState& state, const json::Json* request,
                                               const std::shared_ptr<MonotonicClock>& clock) {
    auto read = read_email_verify(detail::argument_object(request));
    if (!read) return std::unexpected(std::move(read.error()));
    auto email = valid_email(read->email);
    if (!email) return refused(email.error());
    auto purpose = email_code_purpose(read->purpose);
    if (!purpose) return refused(purpose.error());
    const bool is_forget = *purpose == EmailCodePurpose::Forgot;
    auto sent = run_account_operation<void>(
        state.operation_slot(), read->request_id, std::nullopt, clock, [&](const OperationRun& run) {
            return run.call_auth<void>(
                [backend = state.auth_backend(), address = *email, is_forget](std::stop_token token) {
                    return backend->send_email_verify(address, is_forget, std::move(token));
                },
                kPanelCallLimit);
        });
    if (!sent) return std::unexpected(std::move(sent.error()));
    return success();
}

AccountCommandResult account_register(AppState& state, const json::Json* request, LoginProgressSink& progress,
                                      const std::shared_ptr<MonotonicClock>& clock) {
    auto read = read_register(detail::argument_object(request));
    if (!read) return std::unexpected(std::move(read.error()));
    auto email = valid_email(read->email);
    if (!email) return refused(email.error());
    if (!valid_password_length(read->password.view()) || !valid_raw_invite_length(read->invite_code)) {
        return invalid_registration();
    }
    auto result = run_account_operation<LoginResult>(
        state.operation_slot(), read->request_id, std::nullopt, clock,
        [&](const OperationRun& run) { return run_register(state, *read, *email, run, progress); });
    if (!result) return std::unexpected(std::move(result.error()));
    return result->to_json();
}

AccountCommandResult account_forget_password(AppState& state, const json::Json* request,
                                             const std::shared_ptr<MonotonicClock>& clock) {
    auto read = read_account_request(detail::argument_object(request));
    if (!read) return std::unexpected(std::move(read.error()));
    auto email = valid_email(read->email);
    if (!email) return refused(email.error());
    if (!valid_password_length(read->password.view())) return invalid_registration();
    auto reset = run_account_operation<void>(
        state.operation_slot(), read->request_id, std::nullopt, clock,
        [&](const OperationRun& run) { return run_forget(state, *read, *email, run); });
    if (!reset) return std::unexpected(std::move(reset.error()));
    return success();
}

}  // namespace corvent::login
