#pragma once
// A monotonic clock that moves only when told to; sleeping jumps straight to
// the deadline so supervision loops run without real waits.
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "corvent/runtime/monotonic_clock.hpp"

namespace corvent::runtime::testing {

class FakeClock final : public MonotonicClock {
public:
    time_point now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void advance(duration by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }

    // Records the deadline, moves the clock to it (never backwards) and then
    // runs the sleep hook, which may e.g. drop the last owner of a runtime.
    void sleep_until(time_point deadline) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(deadline);
            if (deadline > now_) now_ = deadline;
            hook = on_sleep_;
        }
        if (hook) hook();
    }

    void on_sleep(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        on_sleep_ = std::move(hook);
    }

    std::vector<time_point> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

    // A fixed, arbitrary origin keeps offsets readable in test failures.
    static time_point origin() { return time_point{} + std::chrono::hours(1000); }

private:
    mutable std::mutex mutex_;
    time_point now_ = origin();
    std::vector<time_point> sleeps_;
    std::function<void()> on_sleep_;
};

}  // namespace corvent::runtime::testing
