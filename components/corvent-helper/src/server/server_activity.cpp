/*
 * Keeps the session count and the time of last activity that the idle check reads. Workers write
 * and the monitor reads, all under one mutex.
 */
#include "corvent/helper/server_activity.hpp"

namespace corvent::helper {

ServerActivity::ServerActivity(runtime::MonotonicClock& clock) : clock_(clock) { state_.last_activity = clock_.now(); }

void ServerActivity::session_started() {
    std::lock_guard lock(mutex_);
    ++state_.active_sessions;
    state_.last_activity = clock_.now();
}

void ServerActivity::session_ended(bool tun_active) {
    std::lock_guard lock(mutex_);
    state_.tun_active_at_last_end = tun_active;
    // The guard keeps an unmatched end from wrapping the count.
    if (state_.active_sessions > 0) --state_.active_sessions;
    state_.last_activity = clock_.now();
}

void ServerActivity::touch() {
    std::lock_guard lock(mutex_);
    state_.last_activity = clock_.now();
}

ServerActivity::Snapshot ServerActivity::snapshot() const {
    std::lock_guard lock(mutex_);
    // A copy, so its fields belong to one moment.
    return state_;
}

}  // namespace corvent::helper
