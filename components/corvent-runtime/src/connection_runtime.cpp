/*
 * Brings a proxy core up and down for one connection at a time and publishes an event at the main
 * steps. Connecting and stopping run under the engine lock and share inner_, which records the
 * owned core, the session and the text of a pending recovery. Each request carries a generation;
 * disconnect() moves the current one on before it waits for the lock, so a connect in progress
 * finds itself stale at its next check and undoes its work. A clean-up that fails leaves the
 * recovery set, connect refuses while it stands, and a later stop retries from what inner_ still
 * records.
 */
#include "corvent/runtime/connection_runtime.hpp"

#include <cassert>

#include "corvent/runtime/endpoint_port.hpp"

namespace corvent::runtime {

namespace {

constexpr const char* kTunRestoredNotice = "TUN 网络已恢复";

ActiveSession session_from(const ConnectionRequest& request) {
    return {request.profile_label, request.node, request.mode};
}

// The recovery text goes into both the phase and the message, so the first snapshot already shows
// what has to be cleaned up.
RuntimeEvent initial_event(const std::optional<InitialRecovery>& recovery) {
    if (!recovery) return RuntimeEvent::placeholder();
    RuntimeEvent event;
    event.phase = RuntimePhase::recovery_required(recovery->mode, recovery->message);
    event.message = recovery->message;
    event.event_kind = recovery->kind;
    return event;
}

// Reads the published event because inner_.recovery holds only text and cannot tell which mode it
// belongs to.
bool is_tun_recovery(const RuntimeEvent& event) {
    return event.phase.is(RuntimePhase::Kind::RecoveryRequired) && event.phase.mode == ConnectionMode::Tun;
}

std::string stopping_message(std::optional<ConnectionMode> mode) {
    if (mode == ConnectionMode::SystemProxy) return "Restoring system proxy";
    if (mode == ConnectionMode::Tun) return "Stopping TUN mode";
    return "Stopping local proxy";
}

}  // namespace

std::shared_ptr<ConnectionRuntime> ConnectionRuntime::create(std::shared_ptr<RuntimePlatform> platform,
                                                             std::optional<InitialRecovery> initial_recovery,
                                                             std::shared_ptr<MonotonicClock> clock) {
    // A null clock is replaced by the steady clock source here, so the constructor does not check
    // for it.
    return std::make_shared<ConnectionRuntime>(Passkey{}, std::move(platform), std::move(initial_recovery),
                                               clock ? std::move(clock) : steady_clock_source());
}

ConnectionRuntime::ConnectionRuntime(Passkey, std::shared_ptr<RuntimePlatform> platform,
                                     std::optional<InitialRecovery> initial_recovery,
                                     std::shared_ptr<MonotonicClock> clock)
    : state_(initial_event(initial_recovery)), clock_(std::move(clock)) {
    // The state_ initialiser has already copied the recovery by now, which is why its message can
    // be moved out below.
    inner_.platform = std::move(platform);
    if (initial_recovery) {
        // Marks a proxy restore left over from start-up, which has neither a session nor a core to
        // show for it. stop_locked() needs the flag to choose the retry; a TUN leftover is
        // recognised by its published event instead.
        inner_.startup_proxy_restore = initial_recovery->mode == ConnectionMode::SystemProxy;
        inner_.recovery = std::move(initial_recovery->message);
    }
}

// ---- publishing -------------------------------------------------------------

void ConnectionRuntime::publish_failure(const std::string& message, EventKind kind) {
    // Built from a fresh event, so the profile, node and port of the previous event are not
    // carried over, unlike in publish_recovery_required().
    RuntimeEvent event;
    event.phase = RuntimePhase::failed(message);
    event.message = message;
    event.event_kind = kind;
    publish(std::move(event));
}

void ConnectionRuntime::publish_disconnected() { publish_disconnected_notice("Disconnected", EventKind::None); }

void ConnectionRuntime::publish_disconnected_notice(std::string message, EventKind kind) {
    RuntimeEvent event;
    event.phase = RuntimePhase::disconnected();
    event.message = std::move(message);
    event.event_kind = kind;
    publish(std::move(event));
}

void ConnectionRuntime::publish_recovery_required(std::optional<ConnectionMode> mode, const std::string& reason,
                                                  EventKind kind) {
    // The page keeps showing which connection needs the recovery.
    RuntimeEvent event = snapshot();
    event.phase = RuntimePhase::recovery_required(mode, reason);
    event.message = reason;
    event.event_kind = kind;
    publish(std::move(event));
}

// ---- connect ----------------------------------------------------------------

std::expected<void, RuntimeError> ConnectionRuntime::connect(const ConnectionRequest& request) {
    return connect_with_preflight(request, [] { return std::expected<void, std::string>{}; });
}

std::expected<void, RuntimeError> ConnectionRuntime::connect_with_preflight(const ConnectionRequest& request,
                                                                            const NodePreflight& preflight) {
    const auto superseded = [&] {
        return std::unexpected(RuntimeError::superseded(request.generation, current_generation()));
    };
    const auto is_stale = [&] { return request.generation != current_generation(); };

    // Checked before the lock to spare an outdated request the wait, and again after it because
    // the generation may have moved meanwhile. A request of generation 4 that finds 5 current
    // returns superseded(4, 5) without touching the engine.
    if (is_stale()) return superseded();
    EngineGuard guard = lock_engine();
    if (is_stale()) return superseded();

    // A pending recovery blocks every new connection until a stop clears it, so a new session
    // cannot be laid over settings that still await their restore.
    if (inner_.recovery) {
        if (is_tun_recovery(snapshot())) {
            return std::unexpected(RuntimeError::tun_restore(
                TunFailure{TunFailureKind::RestoreRequired, *inner_.recovery, true}));
        }
        return std::unexpected(RuntimeError::recovery_required(*inner_.recovery));
    }

    // Switching connections is a full stop first. If that fails, its error is returned and the old
    // session or core stays recorded for another try.
    if (inner_.owns_core || inner_.session) {
        if (auto stopped = stop_locked(); !stopped) return stopped;
    }
    if (is_stale()) return superseded();

    const bool tun = request.mode == ConnectionMode::Tun;
    // Preparation comes before the core is started, so a failure here has no core to stop. Only a
    // failure that requires recovery is remembered and blocks later connects; the others are just
    // published.
    if (tun) {
        auto prepared = run_blocking([&] { return platform().tun_prepare(); });
        if (!prepared) {
            const TunFailure& f = prepared.error();
            if (f.requires_recovery) {
                inner_.recovery = f.message;
                publish_recovery_required(ConnectionMode::Tun, f.message, f.event_kind());
            } else {
                publish_failure(f.message, f.event_kind());
            }
            return std::unexpected(RuntimeError::tun_preflight(f));
        }
    }

    const auto port = endpoint_port(request.endpoint.server);
    const auto progress = [&](RuntimePhase phase, const char* message) {
        RuntimeEvent event;
        event.phase = std::move(phase);
        event.active_profile = request.profile_label;
        event.active_node = request.node;
        event.message = message;
        event.event_kind = EventKind::None;
        event.endpoint_port = port;
        return event;
    };
    publish(progress(RuntimePhase::starting(request.mode), "Starting Mihomo"));

    static const std::string kNoProfile;
    const std::string& profile = request.profile ? *request.profile : kNoProfile;
    // A request without a profile reaches start_core() as an empty string.
    auto started = run_blocking([&] { return platform().start_core(profile); });
    if (!started) {
        if (tun) {
            // Whatever the start left behind is stopped and the TUN session
            // ended before the failure is reported.
            inner_.session = session_from(request);
            // Set although the start failed: stop_tun_core() returns at once when the core is not
            // owned and would leave a half-started one running.
            inner_.owns_core = true;
            if (auto torn = tear_down_tun_session(); !torn) return torn;
        }
        // Published after the teardown. Had that failed, its recovery event would have to stay the
        // current one, which is why the function returns before this point.
        publish_failure("Proxy core failed to become ready", refusal_event_kind(started.error()).kind);
        return std::unexpected(RuntimeError::core_start(started.error()));
    }
    // From here on each early exit has to stop the core or leave it recorded as owned. The probe
    // times and failure count belong to the previous core and start again.
    inner_.owns_core = true;
    inner_.last_probe_at.reset();
    inner_.first_failure_at.reset();
    inner_.consecutive_failures = 0;

    if (tun) {
        auto ready = run_blocking([&] { return platform().tun_preflight(); });
        if (!ready) {
            // The session is recorded before the teardown so that, if a step fails, the next stop
            // still finds it.
            inner_.session = session_from(request);
            if (auto torn = tear_down_tun_session(); !torn) return torn;
            publish_failure(ready.error().message, ready.error().event_kind());
            return std::unexpected(RuntimeError::tun_not_ready(ready.error()));
        }
    }

    // Starting the core can take long enough for a disconnect or a newer request to arrive. TUN
    // needs the full stop with its restore; otherwise no system setting has been changed yet and
    // stopping the core is enough.
    if (is_stale()) {
        if (tun) {
            inner_.session = session_from(request);
            if (auto stopped = stop_locked(); !stopped) return stopped;
        } else {
            stop_owned_core_or_report();
        }
        return superseded();
    }

    // The caller's check runs while the core is up but before the system proxy is switched, so a
    // node that fails it does not get the system's traffic. Its text becomes both the published
    // message and the returned error.
    if (auto checked = preflight(); !checked) {
        if (tun) {
            inner_.session = session_from(request);
            if (auto torn = tear_down_tun_session(); !torn) return torn;
        } else if (auto stopped = stop_owned_core(); !stopped) {
            return stopped;
        }
        publish_failure(checked.error(), EventKind::OperationFailed);
        return std::unexpected(RuntimeError::node_preflight(checked.error()));
    }

    if (request.mode == ConnectionMode::SystemProxy) {
        auto applied = run_blocking([&] { return platform().apply_system_proxy(request.endpoint); });
        if (!applied) {
            const ProxyFailure& f = applied.error();
            // Any status but Inactive means the proxy settings may still lead to the core, and
            // stopping it would cut off the programs that use them.
            if (f.endpoint_status != EndpointStatus::Inactive) {
                // Windows may still point at the core: keep both so a later
                // stop can retry the restore.
                const std::string reason = "proxy apply could not be rolled back; Mihomo was retained: " + f.message;
                inner_.recovery = reason;
                inner_.session = session_from(request);
                publish_recovery_required(ConnectionMode::SystemProxy, reason, EventKind::ProxyRestoreRequired);
                return std::unexpected(RuntimeError::proxy_apply(f));
            }
            // The settings do not point at the core, so it can go. Preserved external settings are
            // published as a plain disconnect with a notice, not as a failure, yet the caller
            // still gets the proxy_apply error.
            if (auto stopped = stop_owned_core(); !stopped) return stopped;
            if (f.event_kind == EventKind::ExternalSettingsPreserved) {
                publish_disconnected_notice("External settings were preserved", EventKind::ExternalSettingsPreserved);
            } else {
                publish_failure("System proxy could not be applied", f.event_kind);
            }
            return std::unexpected(RuntimeError::proxy_apply(f));
        }
    }

    inner_.session = session_from(request);
    // Last check, made after the session is recorded so that stop_locked() also puts the system
    // proxy back. A disconnect that arrives later waits for the lock and then stops the finished
    // connection.
    if (is_stale()) {
        if (auto stopped = stop_locked(); !stopped) return stopped;
        return superseded();
    }

    publish(progress(RuntimePhase::connected(request.mode), "Connected"));
    return {};
}

// ---- stop -------------------------------------------------------------------

std::expected<void, RuntimeError> ConnectionRuntime::stop(EngineGuard& guard) {
    // The guard proves the caller holds this engine's lock.
    assert(guard.runtime_ == this);
    (void)guard;
    return stop_locked();
}

std::expected<void, RuntimeError> ConnectionRuntime::disconnect() {
    // Moved on before the lock is requested: a connect that holds the lock sees the change and
    // gives up early. In the other order it would run to its end first.
    next_generation();
    EngineGuard guard = lock_engine();
    return stop(guard);
}

std::expected<void, std::string> ConnectionRuntime::shutdown() {
    // The guard inside disconnect() is released on return, so the lock is taken anew to look at
    // what is left. A failed stop counts as a failed shutdown only if something is still held; an
    // error that left nothing behind is dropped.
    auto stopped = disconnect();
    if (stopped) return {};
    EngineGuard guard = lock_engine();
    if (guard.holds_anything()) return std::unexpected(stopped.error().display());
    return {};
}

std::expected<void, RuntimeError> ConnectionRuntime::stop_locked() {
    // Session and mode are copied up front because inner_.session is reset on the way and the mode
    // is still needed for the final notice.
    const std::optional<ActiveSession> session = inner_.session;
    const std::optional<ConnectionMode> mode = session_mode();

    // Nothing is running, but a recovery may be pending. The start-up proxy restore is tried
    // first, then a TUN restore; any other recovery text has nothing left to act on and is
    // cleared.
    if (!session && !inner_.owns_core) {
        if (inner_.recovery && inner_.startup_proxy_restore) return retry_startup_proxy_restore();
        if (inner_.recovery && is_tun_recovery(snapshot())) {
            if (auto restored = restore_tun(); !restored) return restored;
            publish_disconnected_notice(kTunRestoredNotice, EventKind::TunRestored);
            return {};
        }
        inner_.recovery.reset();
        publish_disconnected();
        return {};
    }

    RuntimeEvent stopping;
    stopping.phase = RuntimePhase::stopping(mode.value_or(ConnectionMode::SystemProxy));
    stopping.active_profile = session ? std::optional<std::string>(session->profile) : std::nullopt;
    stopping.active_node = session ? session->node : std::nullopt;
    stopping.message = stopping_message(mode);
    stopping.event_kind = EventKind::None;
    // The port is taken from the current event before publish() replaces that event, so it stays
    // visible while stopping.
    stopping.endpoint_port = snapshot().endpoint_port;
    publish(std::move(stopping));

    // The proxy settings are restored while the core still runs; stopping it first would leave
    // programs pointed at a port nobody serves.
    if (mode == ConnectionMode::SystemProxy) {
        auto restored = run_blocking([&] { return platform().restore_system_proxy(); });
        if (!restored) {
            const ProxyFailure& f = restored.error();
            // The restore failed, but the settings do not point at the core, so it can be stopped.
            // The result is a failure without a recovery, and the next connect is allowed.
            if (f.endpoint_status == EndpointStatus::Inactive) {
                inner_.session.reset();
                auto core_stopped = stop_owned_core();
                if (!core_stopped) {
                    // The core is still ours and the recovery it recorded
                    // stands: publishing "failed" and forgetting the recovery
                    // would tell the page nothing is left to clean up.
                    return core_stopped;
                }
                inner_.recovery.reset();
                publish_failure("System proxy restoration failed", EventKind::ProxyRestoreFailed);
                return std::unexpected(RuntimeError::proxy_restore(f));
            }
            // Core and session both stay recorded, so the next stop comes through this branch
            // again and retries the restore.
            const std::string reason = "system proxy may still target Corvent; Mihomo was retained: " + f.message;
            inner_.recovery = reason;
            publish_recovery_required(ConnectionMode::SystemProxy, reason, EventKind::ProxyRestoreRequired);
            return std::unexpected(RuntimeError::proxy_restore(f));
        }
    }

    // The reverse of the proxy order: the core is stopped before the network is restored. If only
    // the restore fails, the session stays while owns_core is already false, so the next stop
    // skips the core and retries just the restore.
    if (mode == ConnectionMode::Tun) {
        if (auto core_stopped = stop_tun_core(); !core_stopped) return core_stopped;
        if (auto restored = restore_tun(); !restored) return restored;
    }

    inner_.session.reset();
    // Does nothing after TUN, where stop_tun_core() has already given up ownership. If it fails in
    // another mode, owns_core stays true and the next stop tries the core again.
    if (auto core_stopped = stop_owned_core(); !core_stopped) return core_stopped;

    inner_.recovery.reset();
    publish_disconnected();
    // Follows the plain disconnected event, so watchers see both and the TUN notice is the one
    // that remains as the current event.
    if (mode == ConnectionMode::Tun) publish_disconnected_notice(kTunRestoredNotice, EventKind::TunRestored);
    return {};
}

// ---- teardown helpers -------------------------------------------------------

std::expected<void, RuntimeError> ConnectionRuntime::stop_owned_core() {
    // Success when no core is owned, so callers need not check. On failure ownership is kept and
    // the recovery is published without a mode, which keeps is_tun_recovery() false.
    if (!inner_.owns_core) return {};
    auto stopped = run_blocking([&] { return platform().stop_core(); });
    if (!stopped) {
        const std::string reason = "owned Mihomo could not be stopped: " + stopped.error();
        inner_.recovery = reason;
        publish_recovery_required(std::nullopt, reason, EventKind::ProxyRestoreRequired);
        return std::unexpected(RuntimeError::core_stop(stopped.error()));
    }
    inner_.owns_core = false;
    return {};
}

// Stops the core like stop_owned_core(), but reports a failure as a TUN recovery, so that
// connect() answers with a TUN restore error while it stands.
std::expected<void, RuntimeError> ConnectionRuntime::stop_tun_core() {
    if (!inner_.owns_core) return {};
    auto stopped = run_blocking([&] { return platform().stop_core(); });
    if (!stopped) {
        const std::string reason = "TUN 内核停止尚未确认: " + stopped.error();
        inner_.recovery = reason;
        publish_recovery_required(ConnectionMode::Tun, reason, EventKind::TunRestoreRequired);
        return std::unexpected(
            RuntimeError::tun_restore(TunFailure{TunFailureKind::RestoreRequired, reason, true}));
    }
    inner_.owns_core = false;
    return {};
}

// Clears the recovery on success but leaves the session alone; the callers reset it once their own
// steps are done.
std::expected<void, RuntimeError> ConnectionRuntime::restore_tun() {
    auto restored = run_blocking([&] { return platform().tun_restore(); });
    if (!restored) {
        const std::string& message = restored.error().message;
        inner_.recovery = message;
        publish_recovery_required(ConnectionMode::Tun, message, EventKind::TunRestoreRequired);
        return std::unexpected(
            RuntimeError::tun_restore(TunFailure{TunFailureKind::RestoreRequired, message, true}));
    }
    inner_.recovery.reset();
    return {};
}

// The settings start-up could not put back: the recovery stands until a
// restore succeeds.
std::expected<void, RuntimeError> ConnectionRuntime::retry_startup_proxy_restore() {
    // startup_proxy_restore is cleared only on success. After a failure the flag and the new
    // recovery text bring the next stop back here.
    auto restored = run_blocking([&] { return platform().restore_system_proxy(); });
    if (!restored) {
        const RuntimeError error = RuntimeError::proxy_restore(restored.error());
        inner_.recovery = error.display();
        publish_recovery_required(ConnectionMode::SystemProxy, *inner_.recovery, EventKind::ProxyRestoreRequired);
        return std::unexpected(error);
    }
    inner_.startup_proxy_restore = false;
    inner_.recovery.reset();
    publish_disconnected();
    return {};
}

// For the stale path of connect(), which returns superseded whatever happens here. A failed stop
// therefore shows only in the recovery and in the event stop_owned_core() published.
void ConnectionRuntime::stop_owned_core_or_report() {
    if (auto stopped = stop_owned_core(); !stopped) {
        inner_.recovery = stopped.error().display();
        return;
    }
    publish_disconnected();
}

// Stops the TUN core and ends the session; the session stays recorded when
// either step fails so the next stop retries it.
std::expected<void, RuntimeError> ConnectionRuntime::tear_down_tun_session() {
    if (auto stopped = stop_tun_core(); !stopped) return stopped;
    if (auto restored = restore_tun(); !restored) return restored;
    inner_.session.reset();
    return {};
}

}  // namespace corvent::runtime
