#pragma once
// An AuthBackend for tests: answers scripted per operation, every call recorded, and a gate that holds calls
// until the test opens it or their token fires (then they answer Cancelled, as the panel client does).
#include <cstddef>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvent/auth/auth_backend.hpp"
#include "corvent/testing/gated_calls.hpp"

namespace corvent::auth::testing {

// One call the scripted back end received.
struct AuthBackendCall {
    enum class Operation { Login, GuestConfig, SendEmailVerify, Register, ForgetPassword };

    Operation operation;
    std::optional<LoginCredentials> credentials;      // Login
    std::string email;                                // SendEmailVerify
    bool is_forget = false;                           // SendEmailVerify
    std::optional<RegisterInput> register_input;      // Register
    std::optional<ForgetPasswordInput> forget_input;  // ForgetPassword
};

// The gate: while closed, every call is recorded and then waits for the gate to open or its token to fire.
class ScriptedAuthBackend final : public AuthBackend, public corvent::testing::GatedCalls<AuthBackendCall> {
public:
    using Operation = AuthBackendCall::Operation;
    using Call = AuthBackendCall;

    // Answers, used in order by the calls of their operation. A call without a scripted answer fails with
    // RequestBuild and the message "not scripted".
    void script_login(std::expected<PanelLoginOutcome, AuthError> answer);
    void script_guest_config(std::expected<RegistrationOptions, AuthError> answer);
    void script_send_email_verify(std::expected<void, AuthError> answer);
    void script_register(std::expected<void, AuthError> answer);
    void script_forget_password(std::expected<void, AuthError> answer);

    std::expected<PanelLoginOutcome, AuthError> login(const LoginCredentials& credentials,
                                                      std::stop_token cancel) override;
    std::expected<RegistrationOptions, AuthError> guest_config(std::stop_token cancel) override;
    std::expected<void, AuthError> send_email_verify(std::string_view email, bool is_forget,
                                                     std::stop_token cancel) override;
    std::expected<void, AuthError> register_account(const RegisterInput& input, std::stop_token cancel) override;
    std::expected<void, AuthError> forget_password(const ForgetPasswordInput& input,
                                                   std::stop_token cancel) override;

private:
    template <typename Answer>
    Answer next(std::deque<Answer>& answers);

    std::mutex mutex_;  // guards the answers
    std::deque<std::expected<PanelLoginOutcome, AuthError>> login_answers_;
    std::deque<std::expected<RegistrationOptions, AuthError>> guest_answers_;
    std::deque<std::expected<void, AuthError>> email_answers_;
    std::deque<std::expected<void, AuthError>> register_answers_;
    std::deque<std::expected<void, AuthError>> forget_answers_;
};

}  // namespace corvent::auth::testing
