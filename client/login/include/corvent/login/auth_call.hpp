#pragma once
// Blocking calls under a time limit: the call runs on a worker thread with its own stop source while the caller
// waits for its result or the limit on the injected clock. When the limit passes first, the call's token is
// fired and the call is abandoned: it finishes in the background and its result is dropped. A call may thus
// outlive the wait: it must own what it uses (copies of its arguments, shared pointers to the interfaces).
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "corvent/auth/auth_backend.hpp"
#include "corvent/login/login_error.hpp"
#include "corvent/runtime/monotonic_clock.hpp"

namespace corvent::login {

using runtime::MonotonicClock;

// Runs `body` on a worker thread whose token fires when `cancel` fires or the deadline passes. True when the
// body finished first (a body that finishes as the deadline is reached counts as finished), false when the
// deadline passed and the body was abandoned. With time_point::max() the body runs on the calling thread.
bool run_until(std::function<void(std::stop_token)> body, MonotonicClock::time_point deadline,
               const std::shared_ptr<MonotonicClock>& clock, std::stop_token cancel = {});

// The call's result, or none when the deadline passed first.
template <typename R>
std::optional<R> call_until(std::function<R(std::stop_token)> call, MonotonicClock::time_point deadline,
                            const std::shared_ptr<MonotonicClock>& clock, std::stop_token cancel = {}) {
    auto result = std::make_shared<std::optional<R>>();
    const bool finished = run_until(
        [result, call = std::move(call)](std::stop_token token) { result->emplace(call(std::move(token))); },
        deadline, clock, std::move(cancel));
    if (!finished) return std::nullopt;
    return std::move(*result);
}

template <typename T>
using AuthResult = std::expected<T, auth::AuthError>;
template <typename T>
using AuthCall = std::function<AuthResult<T>(std::stop_token)>;

// One AuthBackend call under `limit`: its result, or none when the limit passed (reported as Timeout).
template <typename T>
std::optional<AuthResult<T>> call_auth_backend(AuthCall<T> call, MonotonicClock::duration limit,
                                               const std::shared_ptr<MonotonicClock>& clock,
                                               std::stop_token cancel = {}) {
    return call_until<AuthResult<T>>(std::move(call), clock->now() + limit, clock, std::move(cancel));
}

// The account error of a panel error (one table for every panel call of the account flows).
LoginError login_error_from_auth(const auth::AuthError& error);

// A limited panel call's outcome as an account result: the value, the mapped error, or Timeout.
template <typename T>
std::expected<T, LoginError> auth_outcome(std::optional<AuthResult<T>> outcome) {
    if (!outcome) return std::unexpected(LoginError::of(LoginError::Kind::Timeout));
    if (!*outcome) return std::unexpected(login_error_from_auth(outcome->error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(**outcome);
    }
}

}  // namespace corvent::login
