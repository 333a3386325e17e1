#include <algorithm>

#include "corvent/login/operation_guard.hpp"

namespace corvent::login {

std::expected<void, LoginError> OperationRun::checkpoint() const {
    if (token_.stop_requested()) return std::unexpected(LoginError::of(LoginError::Kind::Cancelled));
    if (deadline_ && clock_->now() >= *deadline_) return std::unexpected(LoginError::of(LoginError::Kind::Timeout));
    return {};
}

MonotonicClock::time_point OperationRun::deadline_for(std::optional<MonotonicClock::duration> limit) const {
    if (!limit) return deadline_ ? *deadline_ : MonotonicClock::time_point::max();
    const MonotonicClock::time_point own = clock_->now() + *limit;
    return deadline_ ? std::min(own, *deadline_) : own;
}

}  // namespace corvent::login
