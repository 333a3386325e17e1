#pragma once
// How an account command runs under the guard: take the slot, run the flow with its token (and the flow's time
// limit at every waiting point), end the operation whatever happens, and hand the page the error's code word.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "corvent/login/auth_call.hpp"
#include "corvent/login/login_error.hpp"
#include "corvent/login/login_progress.hpp"
#include "corvent/login/operation_slot.hpp"

namespace corvent::login {

// What a running account operation gives its steps: the token of its slot entry and, for flows with a limit of
// their own, the deadline. The limit takes effect only at waiting points (checkpoint and wait): a commit, which
// waits for nothing once it holds the epoch's lock, always runs to its end.
class OperationRun {
public:
    OperationRun(std::stop_token token, std::shared_ptr<MonotonicClock> clock,
                 std::optional<MonotonicClock::time_point> deadline)
        : token_(std::move(token)), clock_(std::move(clock)), deadline_(deadline) {}

    const std::stop_token& token() const { return token_; }
    const std::shared_ptr<MonotonicClock>& clock() const { return clock_; }

    // Cancelled when the token fired, Timeout when the deadline passed.
    std::expected<void, LoginError> checkpoint() const;

    // A waiting point: the blocking call under the time left (and `limit` when given, whichever ends first),
    // cancelled with the operation. Timeout when the time runs out first.
    template <typename T>
    std::expected<T, LoginError> wait(std::function<std::expected<T, LoginError>(std::stop_token)> call,
                                      std::optional<MonotonicClock::duration> limit = std::nullopt) const {
        if (auto ready = checkpoint(); !ready) return std::unexpected(ready.error());
        auto outcome = call_until<std::expected<T, LoginError>>(std::move(call), deadline_for(limit), clock_, token_);
        if (!outcome) return std::unexpected(LoginError::of(LoginError::Kind::Timeout));
        return std::move(*outcome);
    }

    // The same for a panel call, its error mapped.
    template <typename T>
    std::expected<T, LoginError> call_auth(AuthCall<T> call,
                                           std::optional<MonotonicClock::duration> limit = std::nullopt) const {
        if (auto ready = checkpoint(); !ready) return std::unexpected(ready.error());
        return auth_outcome<T>(call_until<AuthResult<T>>(std::move(call), deadline_for(limit), clock_, token_));
    }

private:
    MonotonicClock::time_point deadline_for(std::optional<MonotonicClock::duration> limit) const;

    std::stop_token token_;
    std::shared_ptr<MonotonicClock> clock_;
    std::optional<MonotonicClock::time_point> deadline_;
};

// Begins the operation in `slot`, runs `flow`, ends the operation whichever way the flow leaves, and returns the
// flow's value or the code word of its error (login_error_code). `limit` bounds the whole flow at its waiting
// points.
template <typename T>
std::expected<T, std::string> run_account_operation(
    OperationSlot& slot, std::string_view request_id, std::optional<MonotonicClock::duration> limit,
    const std::shared_ptr<MonotonicClock>& clock,
    const std::function<std::expected<T, LoginError>(const OperationRun&)>& flow) {
    auto source = slot.begin_operation(request_id);
    if (!source) return std::unexpected(login_error_code(source.error()));
    struct EndOperation {
        OperationSlot& slot;
        std::string_view request_id;
        const std::stop_source& token;
        ~EndOperation() { slot.end_operation(request_id, token); }
    } end{slot, request_id, *source};
    std::optional<MonotonicClock::time_point> deadline;
    if (limit) deadline = clock->now() + *limit;
    const OperationRun run(source->get_token(), clock, deadline);
    auto result = flow(run);
    if (!result) return std::unexpected(login_error_code(result.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

}  // namespace corvent::login
