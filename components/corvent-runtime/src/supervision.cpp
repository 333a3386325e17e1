// Watching a running connection: the core alive and answering, the system
// proxy still ours, the TUN session unchanged.
#include "corvent/runtime/connection_runtime.hpp"

namespace corvent::runtime {

namespace {

bool is_connected(const RuntimeEvent& event) { return event.phase.is(RuntimePhase::Kind::Connected); }

// Clamps to zero, so a start point later than the end never gives a negative duration.
MonotonicClock::duration elapsed(MonotonicClock::time_point from, MonotonicClock::time_point to) {
    return to > from ? to - from : MonotonicClock::duration::zero();
}

}  // namespace

// Runs one pass at once and then one per period, until a stop is requested or the runtime is gone.
// It keeps only a weak reference between passes, so the loop does not prolong the runtime's life
// while waiting.
void ConnectionRuntime::supervise(std::weak_ptr<ConnectionRuntime> runtime, std::chrono::milliseconds period,
                                  std::stop_token stop) {
    // The clock is owned separately because the wait happens while no strong reference to the
    // runtime is held.
    std::shared_ptr<MonotonicClock> clock;
    if (auto strong = runtime.lock()) {
        clock = strong->clock_;
    } else {
        return;
    }
    const MonotonicClock::duration step = period;
    auto next_tick = clock->now();
    for (;;) {
        if (!clock->wait_until(next_tick, stop)) return;
        {
            // This strong reference lasts for one pass; the enclosing block releases it before the
            // next wait.
            auto strong = runtime.lock();
            if (!strong) return;
            strong->supervise_once();
        }
        next_tick += step;
        // Ticks missed while the pass ran long are skipped, not caught up.
        const auto now = clock->now();
        if (step > MonotonicClock::duration::zero() && next_tick < now) {
            const auto behind = now - next_tick;
            // Rounds the lag up to whole steps, which keeps ticks on the original grid. With a
            // step of 10, next_tick 20 and now 45, behind is 25 and (25 + 10 - 1) / 10 is 3, so
            // the next tick is 50.
            next_tick += ((behind + step - MonotonicClock::duration(1)) / step) * step;
        }
    }
}

RuntimeEvent ConnectionRuntime::supervise_once() {
    // Costs nothing while no connection is up: the engine lock is not touched.
    if (!is_connected(snapshot())) return snapshot();
    EngineGuard guard = lock_engine();
    // The phase is checked again because the connection may have ended while this call waited for
    // the engine lock.
    if (is_connected(snapshot())) run_checks();
    return snapshot();
}

// Runs with the engine lock held by supervise_once. The checks go from core process to core
// response to mode-specific state, and the first core failure ends the pass, so at most one
// teardown starts here.
void ConnectionRuntime::run_checks() {
    const std::optional<ConnectionMode> mode = session_mode();
    const bool system_proxy = mode == ConnectionMode::SystemProxy;

    // A core that is not owned counts as not alive, without asking the platform.
    const bool alive = inner_.owns_core && run_blocking([&] { return platform().core_running(); });
    if (!alive) {
        fail_and_teardown(system_proxy
                              ? "Mihomo exited unexpectedly; Corvent disconnected and restored the system proxy"
                              : "Mihomo exited unexpectedly; verifying traffic interception teardown");
        return;
    }
    if (probe_core_throttled()) {
        fail_and_teardown(system_proxy
                              ? "Mihomo stopped responding; Corvent disconnected and restored the system proxy"
                              : "Mihomo stopped responding; verifying traffic interception teardown");
        return;
    }
    // A missing mode is checked like the system proxy. Local proxy mode matches neither branch and
    // relies on the core checks alone.
    if (!mode || system_proxy) {
        check_system_proxy();
    } else if (mode == ConnectionMode::Tun) {
        auto verified = run_blocking([&] { return platform().tun_verify(); });
        if (!verified) fail_and_teardown(verified.error().message);
    }
}

// Separates three answers: an error means the state is unknown, true means the settings are still
// ours, and false means they changed.
void ConnectionRuntime::check_system_proxy() {
    const std::optional<ConnectionMode> mode = session_mode();

    auto verified = run_blocking([&] { return platform().verify_system_proxy(); });
    if (!verified) {
        const std::string reason =
            "system proxy health could not be verified; Mihomo was retained: " + verified.error().message;
        // An unverifiable state leaves the session and the core in place; only the recovery reason
        // is recorded and published.
        inner_.recovery = reason;
        publish_recovery_required(mode, reason, EventKind::ProxyRestoreRequired);
        return;
    }
    if (*verified) return;

    // Somebody else changed the settings: put ours back only where they
    // still hold what we wrote, then disconnect.
    auto restored = run_blocking([&] { return platform().restore_system_proxy(); });
    if (!restored) {
        const std::string reason = "system proxy changed; recovery is still required: " + restored.error().message;
        inner_.recovery = reason;
        publish_recovery_required(ConnectionMode::SystemProxy, reason, EventKind::ProxyRestoreRequired);
        return;
    }
    // The core is stopped after the proxy settings are dealt with, so that settings of ours do not
    // keep pointing at a stopped core. The session is cleared only once both steps succeed.
    if (auto stopped = stop_owned_core(); !stopped) return;  // its recovery event stands
    inner_.session.reset();
    inner_.recovery.reset();
    if (*restored == ProxyRestoreOutcome::ExternalPreserved) {
        publish_disconnected_notice(
            "The system proxy was changed by another application; yielded without overwriting external settings",
            EventKind::ExternalTakeover);
    } else {
        publish_disconnected_notice("System proxy changed; owned settings were restored before disconnecting",
                                    EventKind::ProxySettingsRestored);
    }
}

// Returns true when the core should be given up as unresponsive. Both limits must be met: enough
// consecutive failures and enough time since the first. With a threshold of 3, a limit of 10 s and
// failures at 0, 4, 8 and 12 s, the third failure is still tolerated at 8 s and the fourth returns
// true.
bool ConnectionRuntime::probe_core_throttled() {
    const auto now = clock_->now();
    // A throttled call returns false even during a run of failures, since no new evidence was
    // gathered.
    if (inner_.last_probe_at && elapsed(*inner_.last_probe_at, now) < inner_.settings.probe_interval) return false;
    // Set before probing, so the interval applies after failed probes as well as successful ones.
    inner_.last_probe_at = now;
    if (run_blocking([&] { return platform().probe_core(); })) {
        // One successful probe ends the failure run, and both the start time and the count must be
        // cleared together.
        inner_.first_failure_at.reset();
        inner_.consecutive_failures = 0;
        return false;
    }
    if (!inner_.first_failure_at) inner_.first_failure_at = now;
    ++inner_.consecutive_failures;
    if (inner_.consecutive_failures < inner_.settings.failure_threshold) return false;
    return elapsed(*inner_.first_failure_at, now) >= inner_.settings.unresponsive_after;
}

// Undoes the connection in an order that depends on the mode, then publishes the failure. Each
// failing step returns early with the session intact and recovery still pending.
void ConnectionRuntime::fail_and_teardown(const std::string& reason) {
    const std::optional<ConnectionMode> mode = session_mode();

    // TUN stops the core before restoring the network, the reverse of the system proxy order
    // below.
    if (mode == ConnectionMode::Tun) {
        // A failing step has already recorded the recovery and published it.
        if (auto stopped = stop_tun_core(); !stopped) return;
        if (auto restored = restore_tun(); !restored) return;
        inner_.session.reset();
        inner_.recovery.reset();
        publish_failure(reason + "; TUN 网络已恢复", EventKind::OperationFailed);
        return;
    }
    // A failed restore returns before the core is stopped, so the core is left as it was while the
    // proxy settings may still refer to it.
    if (mode == ConnectionMode::SystemProxy) {
        auto restored = run_blocking([&] { return platform().restore_system_proxy(); });
        if (!restored) {
            const std::string text =
                reason + "; system proxy recovery is still required: " + restored.error().message;
            inner_.recovery = text;
            publish_recovery_required(ConnectionMode::SystemProxy, text, EventKind::ProxyRestoreRequired);
            return;
        }
    }
    // Modes without a system proxy or TUN session come straight here, as stopping the core is all
    // they have to undo.
    if (auto stopped = stop_owned_core(); !stopped) {
        inner_.recovery = stopped.error().display();
        return;
    }
    inner_.session.reset();
    inner_.recovery.reset();
    publish_failure(reason, EventKind::OperationFailed);
}

}  // namespace corvent::runtime
