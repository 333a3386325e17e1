/*
 * Polls for reasons to stop the server: a finished self-update, or no session for long enough. It
 * ends without a request of its own when its wait is broken off.
 */
#include "corvent/helper/stop_monitor.hpp"

#include <algorithm>

namespace corvent::helper {

bool idle_stop_due(const ServerActivity::Snapshot& activity, const IdleLimits& limits,
                   runtime::MonotonicClock::time_point now) {
    if (activity.active_sessions > 0) return false;
    // With limits of 60 s idle and 10 s after_tun, a last session that left TUN active stops the
    // server after 10 s.
    const auto limit = activity.tun_active_at_last_end ? limits.after_tun : limits.idle;
    return now - activity.last_activity >= limit;
}

void run_stop_monitor(StopSignal& stop, const ServerActivity& activity, const StopMonitorSettings& settings,
                      runtime::MonotonicClock& clock, const std::atomic<bool>& self_updated) {
    // Keeps a short after_tun limit from being overshot by a long tick.
    const auto tick = std::min(settings.tick, settings.idle.after_tun);
    const std::stop_token token = stop.token();
    while (!stop.stop_requested()) {
        if (!clock.wait_until(clock.now() + tick, token)) return;
        if (self_updated.load()) {
            // The result doesn't matter: the stop is requested whether the grace period ran out or
            // was cut short.
            clock.wait_until(clock.now() + settings.update_grace, token);
            stop.request();
            return;
        }
        if (idle_stop_due(activity.snapshot(), settings.idle, clock.now())) {
            stop.request();
            return;
        }
    }
}

std::atomic<bool>& self_update_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace corvent::helper
