#pragma once
// A monotonic clock for the stop monitor's tests: it stands still until the
// test moves it, every wait on it blocks until the clock reaches the wait's
// deadline or the wait's token fires, and the test can wait until a waiter
// has begun a wait, so it moves the clock exactly one look at a time.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

#include "corvent/runtime/monotonic_clock.hpp"

namespace corvent::helper::testing {

class SteppedClock final : public runtime::MonotonicClock {
public:
    time_point now() override;
    void sleep_until(time_point deadline) override { (void)wait_until(deadline, {}); }
    bool wait_until(time_point deadline, std::stop_token stop) override;

    void advance(duration by);
    // Moves the clock to the deadline of the wait that began last, when that
    // wait is still pending: the waiter wakes exactly at its deadline.
    void advance_to_pending_deadline();
    // Waits (in real time, at most `limit`) until `count` waits have begun.
    bool wait_for_waits(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60));
    std::size_t waits_begun();
    // The clock's time since it was made.
    duration elapsed();

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    time_point origin_ = time_point{} + std::chrono::hours(1000);
    time_point now_ = origin_;
    std::size_t waits_ = 0;
    std::size_t pending_ = 0;
    time_point last_deadline_ = origin_;
};

}  // namespace corvent::helper::testing
