#pragma once
// The stop monitor: ends an idle server, and one whose service has just been
// updated.
#include <atomic>
#include <chrono>

#include "corvent/helper/server_activity.hpp"
#include "corvent/helper/stop_signal.hpp"
#include "corvent/runtime/monotonic_clock.hpp"

namespace corvent::helper {

// How long a server without sessions stays up.
struct IdleLimits {
    std::chrono::milliseconds idle{60'000};      // since the start or the last session's end
    std::chrono::milliseconds after_tun{15'000};  // when the last session left TUN running
};

struct StopMonitorSettings {
    IdleLimits idle;
    std::chrono::milliseconds tick{50};            // between two looks
    std::chrono::milliseconds update_grace{500};   // after a self-update, for its answer to leave
};

// Whether the idle rule ends the server now: no session active, and the
// limit that the last session's TUN state selects has passed since the last
// activity.
bool idle_stop_due(const ServerActivity::Snapshot& activity, const IdleLimits& limits,
                   runtime::MonotonicClock::time_point now);

// The monitor thread's body: until the stop is requested, looks every tick
// (the limit after TUN instead when that is shorter). Once `self_updated` is
// set it waits the grace and requests the stop, sessions or not; otherwise it
// requests the stop when `idle_stop_due`. Its waits end with the stop request.
void run_stop_monitor(StopSignal& stop, const ServerActivity& activity, const StopMonitorSettings& settings,
                      runtime::MonotonicClock& clock, const std::atomic<bool>& self_updated);

// Set once by the back end after it has updated the service's files; the
// stop monitor of the running server reads it.
std::atomic<bool>& self_update_flag();

}  // namespace corvent::helper
