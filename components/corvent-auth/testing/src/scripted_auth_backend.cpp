/*
 * Runs each call of the back end in two steps: it records the call and waits at the gate through
 * enter, then takes the oldest answer from the queue of that operation through next. The mutex is
 * held just while a queue is read or changed, not while a call waits, so a test can still script
 * an answer for a call that is already held. Each operation has its own queue, so an answer for
 * one never serves another.
 */
#include "corvent/auth/testing/scripted_auth_backend.hpp"

namespace corvent::auth::testing {
namespace {

std::unexpected<AuthError> cancelled() { return std::unexpected(AuthError::of(AuthError::Kind::Cancelled)); }

}  // namespace

void ScriptedAuthBackend::script_login(std::expected<PanelLoginOutcome, AuthError> answer) {
    std::lock_guard lock(mutex_);
    login_answers_.push_back(std::move(answer));
}
void ScriptedAuthBackend::script_guest_config(std::expected<RegistrationOptions, AuthError> answer) {
    std::lock_guard lock(mutex_);
    guest_answers_.push_back(std::move(answer));
}
void ScriptedAuthBackend::script_send_email_verify(std::expected<void, AuthError> answer) {
    std::lock_guard lock(mutex_);
    email_answers_.push_back(std::move(answer));
}
void ScriptedAuthBackend::script_register(std::expected<void, AuthError> answer) {
    std::lock_guard lock(mutex_);
    register_answers_.push_back(std::move(answer));
}
void ScriptedAuthBackend::script_forget_password(std::expected<void, AuthError> answer) {
    std::lock_guard lock(mutex_);
    forget_answers_.push_back(std::move(answer));
}

// The three void operations share one instantiation, so the queue passed in is what tells them
// apart.
template <typename Answer>
Answer ScriptedAuthBackend::next(std::deque<Answer>& answers) {
    std::lock_guard lock(mutex_);
    // A call nobody scripted gets an error at once instead of blocking, so a forgotten answer
    // shows up as a failed expectation rather than a hanging test.
    if (answers.empty()) return std::unexpected(AuthError{AuthError::Kind::RequestBuild, 0, "not scripted"});
    Answer answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

std::expected<PanelLoginOutcome, AuthError> ScriptedAuthBackend::login(const LoginCredentials& credentials,
                                                                       std::stop_token cancel) {
    // A false result from enter ends the call before next runs, so a cancelled call uses up no
    // answer and the next login still gets it.
    if (!enter(Call{Operation::Login, credentials}, cancel)) return cancelled();
    return next(login_answers_);
}

std::expected<RegistrationOptions, AuthError> ScriptedAuthBackend::guest_config(std::stop_token cancel) {
    if (!enter(Call{Operation::GuestConfig}, cancel)) return cancelled();
    return next(guest_answers_);
}

std::expected<void, AuthError> ScriptedAuthBackend::send_email_verify(std::string_view email, bool is_forget,
                                                                      std::stop_token cancel) {
    Call call{Operation::SendEmailVerify};
    // The record needs its own string, because the caller's view may be gone by the time the test
    // reads the call.
    call.email = std::string(email);
    call.is_forget = is_forget;
    if (!enter(std::move(call), cancel)) return cancelled();
    return next(email_answers_);
}

std::expected<void, AuthError> ScriptedAuthBackend::register_account(const RegisterInput& input,
                                                                     std::stop_token cancel) {
    Call call{Operation::Register};
    call.register_input = input;
    if (!enter(std::move(call), cancel)) return cancelled();
    return next(register_answers_);
}

std::expected<void, AuthError> ScriptedAuthBackend::forget_password(const ForgetPasswordInput& input,
                                                                    std::stop_token cancel) {
    Call call{Operation::ForgetPassword};
    call.forget_input = input;
    if (!enter(std::move(call), cancel)) return cancelled();
    return next(forget_answers_);
}

}  // namespace corvent::auth::testing
