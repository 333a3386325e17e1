#pragma once
// What the pipe server tells its stop monitor: when a session last started or
// ended, how many run now, and whether the last one left TUN running.
#include <cstdint>
#include <mutex>

#include "corvent/runtime/monotonic_clock.hpp"

namespace corvent::helper {

class ServerActivity {
public:
    struct Snapshot {
        runtime::MonotonicClock::time_point last_activity;
        std::uint32_t active_sessions = 0;
        bool tun_active_at_last_end = false;
    };

    // The last activity is now: the server has just started.
    explicit ServerActivity(runtime::MonotonicClock& clock);

    // An admitted session begins: one more active, and activity now.
    void session_started();
    // An admitted session has ended with the back end's TUN state read after
    // it: one fewer active, and activity now.
    void session_ended(bool tun_active);
    // Activity now.
    void touch();

    Snapshot snapshot() const;

private:
    runtime::MonotonicClock& clock_;
    mutable std::mutex mutex_;
    Snapshot state_;
};

}  // namespace corvent::helper
