#pragma once
// The connection engine: owns one connection at a time (the core it started,
// the session it set up, a pending recovery) and publishes its status.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "corvent/runtime/monotonic_clock.hpp"
#include "corvent/runtime/runtime_error.hpp"
#include "corvent/runtime/runtime_event.hpp"
#include "corvent/runtime/runtime_platform.hpp"
#include "corvent/runtime/state_cell.hpp"
#include "corvent/winproxy/system_proxy_types.hpp"

namespace corvent::runtime {

struct ConnectionRequest {
    std::string profile_label;
    winproxy::ProxyEndpoint endpoint;
    std::optional<std::string> node;
    std::shared_ptr<const std::string> profile;  // the runtime profile text
    std::uint64_t generation = 0;
    ConnectionMode mode = ConnectionMode::SystemProxy;
};

struct ActiveSession {
    std::string profile;
    std::optional<std::string> node;
    ConnectionMode mode = ConnectionMode::SystemProxy;

    bool operator==(const ActiveSession&) const = default;
};

// Awaited once during a connect, after the core is up and before the system
// proxy is applied, with the engine lock held. An error text fails the connect.
using NodePreflight = std::function<std::expected<void, std::string>()>;

// What start-up could not put back, so the engine starts in recovery_required
// and refuses connects until a stop clears it: by default a leftover TUN
// session that start-up could not reconcile; in mode system_proxy a system
// proxy that start-up could not restore, which every stop tries again.
struct InitialRecovery {
    InitialRecovery(std::string message)  // NOLINT: a plain text is a TUN recovery
        : message(std::move(message)) {}
    InitialRecovery(std::string message, ConnectionMode mode, EventKind kind)
        : message(std::move(message)), mode(mode), kind(kind) {}

    std::string message;
    ConnectionMode mode = ConnectionMode::Tun;
    EventKind kind = EventKind::TunRestoreRequired;
};

struct SupervisionSettings {
    std::chrono::milliseconds probe_interval{3000};
    std::chrono::milliseconds unresponsive_after{30000};
    std::uint32_t failure_threshold = 5;
};

class ConnectionRuntime {
    struct Inner {
        std::shared_ptr<RuntimePlatform> platform;
        std::optional<ActiveSession> session;
        std::optional<std::string> recovery;
        SupervisionSettings settings;
        std::optional<MonotonicClock::time_point> last_probe_at;
        std::optional<MonotonicClock::time_point> first_failure_at;
        std::uint32_t consecutive_failures = 0;
        bool owns_core = false;
        // The system proxy start-up could not restore; a stop retries it.
        bool startup_proxy_restore = false;
    };

    struct Passkey {};

public:
    // The engine lock, held by connect, stop, disconnect, shutdown and
    // supervision. Callers that run the stop sequence themselves take it with
    // lock_engine() and can ask what the engine still holds.
    class EngineGuard {
    public:
        bool owns_core() const { return runtime_->inner_.owns_core; }
        const std::optional<ActiveSession>& session() const { return runtime_->inner_.session; }
        const std::optional<std::string>& recovery() const { return runtime_->inner_.recovery; }
        // A core, a session or a pending recovery: the machine is not back in
        // its own state.
        bool holds_anything() const { return owns_core() || session() || recovery(); }

    private:
        friend class ConnectionRuntime;
        explicit EngineGuard(ConnectionRuntime& runtime) : runtime_(&runtime), lock_(runtime.mutex_) {}
        ConnectionRuntime* runtime_;
        std::unique_lock<std::mutex> lock_;
    };

    // With an initial recovery the engine starts in recovery_required and
    // refuses connects until a stop clears it.
    static std::shared_ptr<ConnectionRuntime> create(std::shared_ptr<RuntimePlatform> platform,
                                                     std::optional<InitialRecovery> initial_recovery = std::nullopt,
                                                     std::shared_ptr<MonotonicClock> clock = nullptr);

    ConnectionRuntime(Passkey, std::shared_ptr<RuntimePlatform> platform,
                      std::optional<InitialRecovery> initial_recovery, std::shared_ptr<MonotonicClock> clock);
    ConnectionRuntime(const ConnectionRuntime&) = delete;
    ConnectionRuntime& operator=(const ConnectionRuntime&) = delete;

    // Never waits for the engine lock.
    RuntimeEvent snapshot() const { return state_.get(); }
    // Change notification: called after every publish.
    void watch(StateCell::Watcher watcher) { state_.watch(std::move(watcher)); }

    std::uint64_t current_generation() const { return generation_.load(); }
    // Advances the request generation and returns the new value.
    std::uint64_t next_generation() { return generation_.fetch_add(1) + 1; }

    [[nodiscard]] EngineGuard lock_engine() { return EngineGuard(*this); }

    std::expected<void, RuntimeError> connect(const ConnectionRequest& request);
    // On success "connected" has been published; read it with snapshot().
    std::expected<void, RuntimeError> connect_with_preflight(const ConnectionRequest& request,
                                                             const NodePreflight& preflight);
    // The stop sequence; the caller holds the engine lock.
    std::expected<void, RuntimeError> stop(EngineGuard& guard);
    // Supersedes any running connect, then stops.
    std::expected<void, RuntimeError> disconnect();
    // Like disconnect, but a failed stop only counts when the engine still
    // holds a core, a session or a recovery afterwards.
    std::expected<void, std::string> shutdown();

    // One supervision pass; returns the event current after it.
    RuntimeEvent supervise_once();
    // Runs a pass every period until the runtime is gone or `stop` is
    // requested; holds no strong reference between ticks. Ticks missed during
    // a long pass are skipped.
    static void supervise(std::weak_ptr<ConnectionRuntime> runtime, std::chrono::milliseconds period,
                          std::stop_token stop = {});

private:
    void publish(RuntimeEvent event) { state_.publish(std::move(event)); }
    void publish_failure(const std::string& message, EventKind kind);
    void publish_disconnected();
    void publish_disconnected_notice(std::string message, EventKind kind);
    void publish_recovery_required(std::optional<ConnectionMode> mode, const std::string& reason, EventKind kind);

    // Each with the engine lock held.
    std::expected<void, RuntimeError> stop_locked();
    std::expected<void, RuntimeError> stop_owned_core();
    std::expected<void, RuntimeError> stop_tun_core();
    std::expected<void, RuntimeError> restore_tun();
    std::expected<void, RuntimeError> retry_startup_proxy_restore();
    void stop_owned_core_or_report();
    std::expected<void, RuntimeError> tear_down_tun_session();
    bool probe_core_throttled();
    void fail_and_teardown(const std::string& reason);
    void check_system_proxy();
    void run_checks();

    RuntimePlatform& platform() { return *inner_.platform; }
    // The mode of the session the engine holds, if any.
    std::optional<ConnectionMode> session_mode() const {
        return inner_.session ? std::optional<ConnectionMode>(inner_.session->mode) : std::nullopt;
    }

    StateCell state_;
    std::mutex mutex_;  // the engine lock; guards inner_
    Inner inner_;
    std::atomic<std::uint64_t> generation_{0};
    std::shared_ptr<MonotonicClock> clock_;
};

}  // namespace corvent::runtime
