#pragma once
// A monotonic clock for tests of time limits: it stands still until the test moves it, and every wait on it
// blocks until the clock reaches the wait's deadline or the wait is stopped. Limits that are never reached thus
// never fire, however slow the machine, and a test fires one exactly when it chooses.
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "corvent/runtime/monotonic_clock.hpp"

namespace corvent::runtime::testing {

class ManualClock final : public MonotonicClock {
public:
    time_point now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void sleep_until(time_point deadline) override { (void)wait_until(deadline, {}); }

    bool wait_until(time_point deadline, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        return changed_.wait(lock, stop, [&] { return now_ >= deadline; });
    }

    void advance(duration by) {
        {
            std::lock_guard lock(mutex_);
            now_ += by;
        }
        changed_.notify_all();
    }

    // A fixed, arbitrary origin keeps offsets readable in failures.
    static time_point origin() { return time_point{} + std::chrono::hours(1000); }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    time_point now_ = origin();
};

}  // namespace corvent::runtime::testing
