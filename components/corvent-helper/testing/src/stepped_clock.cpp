/*
 * A clock that moves only when told to, letting waits on a deadline finish without real time
 * passing.
 */
#include "corvent/helper/testing/stepped_clock.hpp"

namespace corvent::helper::testing {

SteppedClock::time_point SteppedClock::now() {
    std::lock_guard lock(mutex_);
    return now_;
}

bool SteppedClock::wait_until(time_point deadline, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ++waits_;
    ++pending_;
    last_deadline_ = deadline;
    // Wakes `wait_for_waits`, which shares this condition variable with the deadline waits.
    changed_.notify_all();
    // Returns early when a stop is requested; the result is then still whether the deadline was
    // reached.
    const bool reached = changed_.wait(lock, stop, [&] { return now_ >= deadline; });
    --pending_;
    return reached;
}

void SteppedClock::advance(duration by) {
    {
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    changed_.notify_all();
}

void SteppedClock::advance_to_pending_deadline() {
    {
        std::lock_guard lock(mutex_);
        // Jumps to the deadline of the wait begun last, and never backwards.
        if (pending_ == 0 || last_deadline_ <= now_) return;
        now_ = last_deadline_;
    }
    changed_.notify_all();
}

bool SteppedClock::wait_for_waits(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return waits_ >= count; });
}

std::size_t SteppedClock::waits_begun() {
    std::lock_guard lock(mutex_);
    return waits_;
}

SteppedClock::duration SteppedClock::elapsed() {
    std::lock_guard lock(mutex_);
    return now_ - origin_;
}

}  // namespace corvent::helper::testing
