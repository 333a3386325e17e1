#include "corvent/login/operation_slot.hpp"

#include "corvent/base/utf.hpp"

namespace corvent::login {

std::expected<std::stop_source, LoginError> OperationSlot::begin_operation(std::string_view request_id) {
    if (utf::trim_white_space(request_id).empty() || request_id.size() > kMaxRequestIdBytes) {
        return std::unexpected(LoginError::of(LoginError::Kind::InvalidRequest));
    }
    std::lock_guard lock(mutex_);
    if (active_) return std::unexpected(LoginError::of(LoginError::Kind::Busy));
    std::stop_source token;
    active_ = Active{std::string(request_id), token};
    return token;
}

void OperationSlot::end_operation(std::string_view request_id, const std::stop_source& token) {
    std::lock_guard lock(mutex_);
    // A token's identity is its stop state: a newer operation under the same id has another one.
    if (active_ && active_->request_id == request_id && active_->token == token) active_.reset();
}

bool OperationSlot::cancel(std::string_view request_id) {
    std::lock_guard lock(mutex_);
    if (!active_ || active_->request_id != request_id) return false;
    active_->token.request_stop();
    return true;
}

std::optional<std::string> OperationSlot::running() const {
    std::lock_guard lock(mutex_);
    if (!active_) return std::nullopt;
    return active_->request_id;
}

bool OperationSlot::Hold::clear_and_cancel() {
    if (!slot_->active_) return false;
    slot_->active_->token.request_stop();
    slot_->active_.reset();
    return true;
}

bool login_cancel(OperationSlot& slot, std::string_view request_id) { return slot.cancel(request_id); }

std::uint64_t OperationEpoch::value() const {
    std::lock_guard lock(mutex_);
    return value_;
}

std::expected<OperationEpoch::Lock, LoginError> OperationEpoch::begin_commit(std::uint64_t remembered,
                                                                             const std::stop_token& token) {
    Lock held(*this);
    if (held.value() != remembered || token.stop_requested()) {
        return std::unexpected(LoginError::of(LoginError::Kind::Cancelled));
    }
    return held;
}

}  // namespace corvent::login
