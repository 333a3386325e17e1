/*
 * Decides when a running bundle is reloaded, rolled back or promoted. bundle_health_monitor calls
 * health_tick again and again; account turns the shared BundleHealth into one outcome per tick,
 * which goes to fault or credit. Separately, bundle_ready_timeout_task waits once and rolls back a
 * trial that has not become ready. Trial changes are made under the manager's ready lock, while
 * reloads and the phase event go to the shell after that lock is released.
 */
#include "corvent/bundle/bundle_watchdogs.hpp"

#include <limits>
#include <optional>
#include <utility>

namespace corvent::bundle {
namespace {

using Clock = runtime::MonotonicClock;
using Limits = WatchdogLimits;
using duration = Clock::duration;

// A missing or future time gives zero instead of a negative span, so clock values out of order add
// no healthy time.
duration since(Clock::time_point now, std::optional<Clock::time_point> then) {
    if (!then || *then > now) return duration::zero();
    return now - *then;
}

// Slot and version must both match, so a trial that has since replaced this one in the same slot
// gets none of its faults or credit.
bool is_state_trial(const BundleState& state, const ActiveBundle& active) {
    return state.trial && state.trial->slot == active.slot && state.trial->version == active.version;
}

// A trial that reached its third fault is rolled back; fewer faults are
// counted and saved (a failed save is ignored).
void count_trial_fault(BundleManager& manager, const ActiveBundle& active, std::string_view reason) {
    // state.trial is dereferenced unchecked: the caller must hold the ready lock and have matched
    // the trial with is_state_trial.
    const bool rolled_back = manager.with_state([&](BundleState& state) {
        ++state.trial->faults;
        if (state.trial->faults < Limits::kFaultsToRollBack) {
            manager.persist_state(state);
            return false;
        }
        state.trial.reset();
        state.record_rollback(active.version, reason);
        return true;
    });
    if (!rolled_back) return;
    manager.select_active_locked();
    manager.queue_telemetry(active.version, "rollback");
}

void fault(BundleManager& manager, BundleShell& shell, Clock::time_point now, std::string_view reason) {
    {
        auto ready = manager.lock_ready();
        const auto active = manager.active();
        const bool counted = active && active->trial &&
                             manager.with_state([&](BundleState& state) { return is_state_trial(state, *active); });
        if (counted) {
            count_trial_fault(manager, *active, reason);
            // The reload follows a counted fault whether or not it rolled back, and is not held to
            // the kReloadEvery limit below.
            ready.unlock();
            shell.reload_main_webview();
            return;
        }
    }
    // A good bundle, the embedded UI or a trial the state no longer names:
    // a reload, at most every 600 s.
    const bool reload = manager.with_health([&](BundleHealth& health) {
        if (health.last_reload && (*health.last_reload > now || now - *health.last_reload < Limits::kReloadEvery)) {
            return false;
        }
        health.last_reload = now;
        return true;
    });
    if (reload) shell.reload_main_webview();
}

void credit(BundleManager& manager, BundleShell& shell) {
    std::optional<BundleStatus> promoted;
    {
        const auto ready = manager.lock_ready();
        const auto active = manager.active();
        if (!active || !active->trial) return;
        // change_state can save without a promotion, so this flag tells the two apart.
        bool promotion = false;
        const bool saved = manager.change_state([&](BundleState& state) {
            if (!is_state_trial(state, *active)) return;
            Trial& trial = *state.trial;
            const auto limit = std::numeric_limits<std::uint32_t>::max();
            // Compared by subtraction so that the sum cannot wrap: a count within one credit of
            // 4294967295 stops there.
            trial.healthy_secs = trial.healthy_secs > limit - Limits::kCredit.count()
                                     ? limit
                                     : trial.healthy_secs + static_cast<std::uint32_t>(Limits::kCredit.count());
            if (trial.healthy_secs < Limits::kPromoteAtSecs) return;
            promotion = true;
            const SlotRef now_good{trial.slot, trial.version};
            // An old good entry in the trial's own slot is dropped, since that slot now carries
            // the trial's version; one in another slot becomes previous.
            if (state.good) state.previous = state.good->slot == trial.slot ? std::nullopt : state.good;
            state.good = now_good;
            state.trial.reset();
        });
        if (!saved || !promotion) return;
        manager.mark_active_good();
        manager.queue_telemetry(active->version, "ready");
        promoted = manager.status();
    }
    shell.emit("bundle-phase", promoted->to_json());
}

enum class TickOutcome { Nothing, Stall, Blank, Credit };

TickOutcome account(BundleHealth& health, bool ready, Clock::time_point now) {
    // Stored even when not ready, so the first ready tick measures from the tick just before it.
    const auto previous = std::exchange(health.last_tick, now);
    if (!ready) {
        health.healthy = duration::zero();
        return TickOutcome::Nothing;
    }
    if (!previous || since(now, previous) > Limits::kLargestGap) {
        // A suspended or busy machine is no stall.
        if (health.heartbeat_seen) health.last_heartbeat = now;
        return TickOutcome::Nothing;
    }
    const auto gap = since(now, previous);
    if (health.heartbeat_seen) {
        if (health.not_rendered >= Limits::kBlankHeartbeats) {
            // Clearing the count and restarting the heartbeat time gives the reloaded page a fresh
            // start; otherwise the next tick could report the same fault again.
            health.not_rendered = 0;
            health.last_heartbeat = now;
            health.healthy = duration::zero();
            return TickOutcome::Blank;
        }
        const auto quiet = since(now, health.last_heartbeat);
        // A hidden page is not a stall, but its silence still stops credit below.
        if (health.visible && quiet > Limits::kStall) {
            health.last_heartbeat = now;
            health.healthy = duration::zero();
            return TickOutcome::Stall;
        }
        if (quiet > Limits::kCreditWhileHeartbeatWithin) return TickOutcome::Nothing;
    }
    // While no heartbeat has been seen, being ready is enough to earn time.
    health.healthy += gap;
    if (health.healthy < Limits::kCredit) return TickOutcome::Nothing;
    health.healthy -= Limits::kCredit;
    return TickOutcome::Credit;
}

}  // namespace

void ready_timeout_fired(BundleManager& manager, BundleShell& shell) {
    {
        const auto ready = manager.lock_ready();
        const auto active = manager.active();
        // Readiness is checked again under the lock, as the page may have reported in after the
        // wait ended. One missed deadline is enough to roll back, unlike the fault count.
        if (!active || !active->trial || manager.ready()) return;
        const auto version = manager.status().pending_version.value_or(active->version);
        manager.with_state([&](BundleState& state) {
            if (!state.trial) return;
            // Recorded before the reset, because the version is read from the trial.
            state.record_rollback(state.trial->version, "ready-timeout");
            state.trial.reset();
        });
        manager.select_active_locked();
        manager.queue_telemetry(version, "rollback");
    }
    shell.reload_main_webview();
}

void bundle_ready_timeout_task(BundleManager& manager, BundleShell& shell, bool background, std::stop_token stop) {
    auto& clock = manager.clock();
    const auto wait = background ? Limits::kReadyTimeoutBackground : Limits::kReadyTimeout;
    if (!clock.wait_until(clock.now() + wait, stop)) return;
    ready_timeout_fired(manager, shell);
}

void health_tick(BundleManager& manager, BundleShell& shell, Clock::time_point now) {
    const bool ready = manager.ready();
    // account only decides; fault runs after with_health has returned because it calls with_health
    // itself.
    const auto outcome = manager.with_health([&](BundleHealth& health) { return account(health, ready, now); });
    switch (outcome) {
        case TickOutcome::Nothing: return;
        case TickOutcome::Stall: return fault(manager, shell, now, "stall");
        case TickOutcome::Blank: return fault(manager, shell, now, "blank");
        case TickOutcome::Credit: return credit(manager, shell);
    }
}

void bundle_health_monitor(BundleManager& manager, BundleShell& shell, std::stop_token stop) {
    auto& clock = manager.clock();
    while (!stop.stop_requested()) {
        const auto now = clock.now();
        health_tick(manager, shell, now);
        // Measured from the tick's start, so time spent in health_tick does not stretch the
        // period.
        if (!clock.wait_until(now + Limits::kTick, stop)) return;
    }
}

}  // namespace corvent::bundle
