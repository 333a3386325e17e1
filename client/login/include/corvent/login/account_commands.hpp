#pragma once
// The page's account commands: each takes its decoded argument and answers a JSON result or the failure text
// the page shows (an account error's code word, a panel's own message, or the JSON reader's message for an
// argument it cannot read).
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "corvent/base/json.hpp"
#include "corvent/login/app_state.hpp"
#include "corvent/login/login_progress.hpp"
#include "corvent/login/session_disconnect.hpp"
#include "corvent/runtime/monotonic_clock.hpp"

namespace corvent::login {

using AccountCommandResult = std::expected<json::Json, std::string>;
using runtime::MonotonicClock;

// Each panel call of the registration options, an e-mail code, a registration or a password reset.
inline constexpr std::chrono::seconds kPanelCallLimit{15};

// Commands whose argument is the page's "request" object take it as `request` (null when the page sent none).

// {"requestId", "identifier", "account", "password"} → the sign-in's result; 75 s for the whole sign-in.
AccountCommandResult login_start(AppState& state, const json::Json* request, LoginProgressSink& progress,
                                 const std::shared_ptr<MonotonicClock>& clock);

// `arguments` {"requestId"} → true when the running operation had exactly this id and has now been told to stop.
AccountCommandResult login_cancel(AppState& state, const json::Json* arguments);

// → {"registerEnabled", "emailVerifyEnabled", "inviteRequired"}; outside the one-operation guard.
AccountCommandResult account_guest_config(AppState& state, const std::shared_ptr<MonotonicClock>& clock);

// {"requestId", "email", "purpose"} → {"success": true}.
AccountCommandResult account_send_email_verify(AppState& state, const json::Json* request,
                                               const std::shared_ptr<MonotonicClock>& clock);

// {"requestId", "email", "password", "emailCode", "inviteCode"} → the result of the sign-in that follows the new
// account.
AccountCommandResult account_register(AppState& state, const json::Json* request, LoginProgressSink& progress,
                                      const std::shared_ptr<MonotonicClock>& clock);

// {"requestId", "email", "password", "emailCode"} → {"success": true}.
AccountCommandResult account_forget_password(AppState& state, const json::Json* request,
                                             const std::shared_ptr<MonotonicClock>& clock);

// Stops the connection, cancels the running account operation and removes the session: its secrets, profile,
// sources and Claude plans (the device id stays). → the session summary afterwards, or "logout_blocked_by_runtime:
// ..." when the connection would not stop (then nothing changes), or "storage".
AccountCommandResult account_logout(AppState& state, SessionDisconnect& connection);

// → the session summary; → its "profile" member alone.
AccountCommandResult session_snapshot(const AppState& state);
AccountCommandResult profile_snapshot(const AppState& state);

}  // namespace corvent::login
