/*
 * Supplies one shared clock backed by std::chrono::steady_clock. Its waits end at the deadline,
 * and wait_until also ends as soon as a stop is requested.
 */
#include "corvent/runtime/monotonic_clock.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvent::runtime {

namespace {

class SteadyClock final : public MonotonicClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_until(time_point deadline) override { std::this_thread::sleep_until(deadline); }
    bool wait_until(time_point deadline, std::stop_token stop) override {
        // Nothing else can notify these locals and the predicate is constantly false, so just the
        // deadline or the stop token ends the wait. The result is true when the deadline passed
        // with no stop requested.
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        return !woken.wait_until(lock, stop, deadline, [] { return false; }) && !stop.stop_requested();
    }
};

}  // namespace

std::shared_ptr<MonotonicClock> steady_clock_source() {
    static const auto clock = std::make_shared<SteadyClock>();
    return clock;
}

}  // namespace corvent::runtime
