#pragma once
// The call log and gate of a scripted double: every call is recorded, and
// while the gate is closed a call waits until the test opens it or the call's
// token fires.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <vector>

namespace corvent::testing {

template <typename Call>
class GatedCalls {
public:
    void close_gate() {
        std::lock_guard lock(mutex_);
        gate_open_ = false;
    }

    void open_gate() {
        {
            std::lock_guard lock(mutex_);
            gate_open_ = true;
        }
        changed_.notify_all();
    }

    // Blocks until `count` calls have been recorded / have ended because
    // their token fired.
    void wait_for_calls(std::size_t count) const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return calls_.size() >= count; });
    }

    void wait_for_cancelled(std::size_t count) const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return cancelled_ >= count; });
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::size_t cancelled_count() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

protected:
    // Records the call and waits while the gate is closed; false when the
    // token fired first (the call then counts as cancelled).
    bool enter(Call call, const std::stop_token& cancel) {
        std::unique_lock lock(mutex_);
        calls_.push_back(std::move(call));
        changed_.notify_all();
        const bool opened = changed_.wait(lock, cancel, [&] { return gate_open_; });
        if (opened && !cancel.stop_requested()) return true;
        ++cancelled_;
        changed_.notify_all();
        return false;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    bool gate_open_ = true;
    std::vector<Call> calls_;
    std::size_t cancelled_ = 0;
};

}  // namespace corvent::testing
