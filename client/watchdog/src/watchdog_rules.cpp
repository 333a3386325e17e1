// The watchdog's decisions: the phase filter, the health check, the
// reconnect budget, and the tick loop.
#include <algorithm>

#include "corvent/watchdog/watchdog.hpp"

namespace corvent::watchdog {
namespace {

using Kind = runtime::RuntimePhase::Kind;

// Operations in progress and a client that is exiting are left alone.
bool skipped(const WatchdogReading& reading) {
    if (reading.exiting) return true;
    return reading.phase == Kind::Checking || reading.phase == Kind::Starting || reading.phase == Kind::Stopping ||
           reading.phase == Kind::RecoveryRequired;
}

void reconnect(WatchdogState& state, WatchdogTarget& target, const WatchdogReading& reading, TimePoint now) {
    prune_restarts(state.restarts, now);
    if (state.restarts.size() >= kMaxRestarts) {
        state.suspended = true;
        target.give_up();
        return;
    }
    // An attempt counts against the budget whether or not it succeeds.
    state.restarts.push_back(now);
    state.failures = 0;
    target.reconnect(reading);
}

}  // namespace

void prune_restarts(std::deque<TimePoint>& restarts, TimePoint now) {
    std::erase_if(restarts, [&](TimePoint at) { return at <= now - kRestartWindow; });
}

void watchdog_tick(WatchdogState& state, WatchdogTarget& target, TimePoint now) {
    const WatchdogReading reading = target.read();
    if (skipped(reading)) return;
    if (!reading.desired) {
        state = WatchdogState{};
        return;
    }
    if (state.suspended) return;
    if (reading.desired != reading.current) {
        reconnect(state, target, reading, now);
        return;
    }
    if (target.healthy()) {
        state.failures = 0;
        return;
    }
    if (++state.failures >= kFailuresBeforeReconnect) reconnect(state, target, reading, now);
}

void run_watchdog(WatchdogTarget& target, runtime::MonotonicClock& clock, std::chrono::milliseconds period,
                  std::stop_token stop) {
    WatchdogState state;
    TimePoint next = clock.now();
    while (!stop.stop_requested()) {
        watchdog_tick(state, target, clock.now());
        next += period;
        if (const TimePoint now = clock.now(); next <= now) {
            // Missed ticks are skipped: the next one keeps the rhythm.
            next += period * ((now - next) / period + 1);
        }
        if (!clock.wait_until(next, stop)) return;
    }
}

}  // namespace corvent::watchdog
