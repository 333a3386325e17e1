#pragma once
// The time source of supervision, replaceable so tests run on a fake clock.
#include <chrono>
#include <memory>

namespace corvent::runtime {

class MonotonicClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~MonotonicClock() = default;
    virtual time_point now() = 0;
    virtual void sleep_until(time_point deadline) = 0;
};

// The process's steady clock and real sleeps.
std::shared_ptr<MonotonicClock> steady_clock_source();

}  // namespace corvent::runtime
