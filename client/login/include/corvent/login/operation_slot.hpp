#pragma once
// One account operation at a time: the active-operation slot keyed by the page's request id, and the operation
// epoch through which a sign-out makes every older operation commit nothing.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "corvent/login/login_error.hpp"

namespace corvent::login {

// A request id longer than this (in UTF-8 bytes, as given) is refused.
inline constexpr std::size_t kMaxRequestIdBytes = 128;

class OperationSlot {
public:
    // The new operation's cancellation source, or InvalidRequest (blank or over-long id; the slot is not
    // touched) or Busy (an operation holds the slot).
    std::expected<std::stop_source, LoginError> begin_operation(std::string_view request_id);
    // Empties the slot when it still holds this operation: the same id, byte for byte, and the very source
    // (its stop state) that begin_operation returned.
    void end_operation(std::string_view request_id, const std::stop_source& token);
    // Fires the running operation's token when its id matches byte for byte; the slot stays occupied until the
    // operation ends. The core of the `login_cancel` command.
    bool cancel(std::string_view request_id);
    // The id of the running operation, if any.
    std::optional<std::string> running() const;

    // The slot's lock, held by a sign-out to its end (before it takes the operation epoch's lock).
    class Hold {
    public:
        // Fires the running operation's token and empties the slot; true when one was running.
        bool clear_and_cancel();

    private:
        friend class OperationSlot;
        explicit Hold(OperationSlot& slot) : slot_(&slot), lock_(slot.mutex_) {}
        OperationSlot* slot_;
        std::unique_lock<std::mutex> lock_;
    };
    Hold hold() { return Hold(*this); }
    // The same without keeping the lock.
    bool clear_and_cancel() { return hold().clear_and_cancel(); }

private:
    struct Active {
        std::string request_id;
        std::stop_source token;
    };
    mutable std::mutex mutex_;
    std::optional<Active> active_;
};

// `login_cancel`: true when an operation with exactly this id was running and its token has now been fired.
bool login_cancel(OperationSlot& slot, std::string_view request_id);

// Raised by every sign-out; a flow remembers it when its work begins and compares it, under the lock, at its
// commit.
class OperationEpoch {
public:
    // The epoch's lock, held through a commit or a sign-out.
    class Lock {
    public:
        std::uint64_t value() const { return epoch_->value_; }
        // Sign-out: adds one.
        void raise() { ++epoch_->value_; }

    private:
        friend class OperationEpoch;
        explicit Lock(OperationEpoch& epoch) : epoch_(&epoch), lock_(epoch.mutex_) {}
        OperationEpoch* epoch_;
        std::unique_lock<std::mutex> lock_;
    };

    // Takes and releases the lock.
    std::uint64_t value() const;
    Lock lock() { return Lock(*this); }
    void raise() { lock().raise(); }

    // The commit step's lock, or Cancelled (nothing held) when the epoch moved since `remembered` or the
    // operation's token fired. The commit writes everything while holding it and waits for nothing else.
    std::expected<Lock, LoginError> begin_commit(std::uint64_t remembered, const std::stop_token& token);

private:
    mutable std::mutex mutex_;
    std::uint64_t value_ = 0;
};

}  // namespace corvent::login
