#include "corvent/runtime/monotonic_clock.hpp"

#include <thread>

namespace corvent::runtime {

namespace {

class SteadyClock final : public MonotonicClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_until(time_point deadline) override { std::this_thread::sleep_until(deadline); }
};

}  // namespace

std::shared_ptr<MonotonicClock> steady_clock_source() {
    static const auto clock = std::make_shared<SteadyClock>();
    return clock;
}

}  // namespace corvent::runtime
