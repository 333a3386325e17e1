#pragma once
// The time source of supervision, replaceable so tests run on a fake clock.
#include <chrono>
#include <memory>
#include <stop_token>

namespace corvent::runtime {

class MonotonicClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~MonotonicClock() = default;
    virtual time_point now() = 0;
    virtual void sleep_until(time_point deadline) = 0;
    // Sleeps until the deadline unless `stop` is requested first; false when
    // the wait ended by the stop. The default cannot be interrupted: it
    // sleeps and then looks at the token.
    virtual bool wait_until(time_point deadline, std::stop_token stop) {
        if (stop.stop_requested()) return false;
        sleep_until(deadline);
        return !stop.stop_requested();
    }
};

// The process's steady clock and real sleeps.
std::shared_ptr<MonotonicClock> steady_clock_source();

}  // namespace corvent::runtime
