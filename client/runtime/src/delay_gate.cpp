/*
 * Hands out children of one shared cancellation token while the gate is open, and refuses while it
 * is closed; a mutex keeps the flag and the token in step.
 */
#include "corvent/client_runtime/delay_gate.hpp"

namespace corvent::client_runtime {

DelayGate::DelayGate() = default;

void DelayGate::close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    token_.cancel();
}

void DelayGate::reopen() {
    std::lock_guard lock(mutex_);
    // The old token is cancelled before it is replaced, because after the assignment the gate no
    // longer holds it.
    token_.cancel();
    token_ = CancellationToken();
    open_ = true;
}

std::expected<CancellationToken, std::string> DelayGate::token() const {
    std::lock_guard lock(mutex_);
    if (!open_) return std::unexpected(std::string(kDelayTestCancelled));
    return token_.child();
}

bool DelayGate::is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

}  // namespace corvent::client_runtime
