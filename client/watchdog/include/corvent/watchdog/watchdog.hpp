#pragma once
// The connection watchdog: every tick it compares the connection the user
// asked for with the one the engine runs, checks that a running core still
// answers its controller, and reconnects when the connection is gone, runs
// in another mode, or failed three checks in a row; three reconnects within
// ten minutes and it gives up until the user connects again.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>

#include "corvent/runtime/monotonic_clock.hpp"
#include "corvent/runtime/runtime_event.hpp"

namespace corvent::client_runtime {
class RuntimeAppState;
class RuntimeProfileSource;
}  // namespace corvent::client_runtime

namespace corvent::watchdog {

using TimePoint = runtime::MonotonicClock::time_point;

inline constexpr std::chrono::seconds kRestartWindow{600};
inline constexpr std::size_t kMaxRestarts = 3;
inline constexpr std::uint32_t kFailuresBeforeReconnect = 3;

// What one tick read of the connection.
struct WatchdogReading {
    runtime::RuntimePhase::Kind phase = runtime::RuntimePhase::Kind::Disconnected;
    // The engine's mode while "connected", otherwise none.
    std::optional<runtime::ConnectionMode> current;
    std::optional<runtime::ConnectionMode> desired;
    std::uint64_t request_generation = 0;
    bool exiting = false;
};

// What the watchdog acts on.
class WatchdogTarget {
public:
    virtual ~WatchdogTarget() = default;
    virtual WatchdogReading read() = 0;
    // The running core answers its controller's "connections" request.
    virtual bool healthy() = 0;
    // The budget is spent: the wanted connection is forgotten.
    virtual void give_up() = 0;
    // Brings the wanted connection back, unless the user acted since
    // `reading` was taken.
    virtual void reconnect(const WatchdogReading& reading) = 0;
};

// The watchdog's own bookkeeping.
struct WatchdogState {
    std::uint32_t failures = 0;
    bool suspended = false;
    std::deque<TimePoint> restarts;  // oldest first
};

// Drops the reconnects `kRestartWindow` or more before `now`.
void prune_restarts(std::deque<TimePoint>& restarts, TimePoint now);

// One tick at `now`.
void watchdog_tick(WatchdogState& state, WatchdogTarget& target, TimePoint now);

// Ticks every `period`, the first at once; ticks missed while one ran long
// are skipped. Returns once `stop` is requested.
void run_watchdog(WatchdogTarget& target, runtime::MonotonicClock& clock, std::chrono::milliseconds period,
                  std::stop_token stop);

// The target over the client's connection state, the committed profile read
// from `profiles` at each reconnect.
std::unique_ptr<WatchdogTarget> runtime_watchdog_target(const client_runtime::RuntimeAppState& state,
                                                        std::shared_ptr<client_runtime::RuntimeProfileSource> profiles);

// The running watchdog; stopping it (or dropping it) ends the task and waits
// for a tick in progress.
class WatchdogTask {
public:
    WatchdogTask() = default;
    WatchdogTask(WatchdogTask&&) noexcept = default;
    WatchdogTask& operator=(WatchdogTask&&) noexcept;
    ~WatchdogTask();
    void stop();
    bool running() const;

private:
    friend WatchdogTask spawn_watchdog(const client_runtime::RuntimeAppState&,
                                       std::shared_ptr<client_runtime::RuntimeProfileSource>);
    struct Running;
    std::unique_ptr<Running> running_;
};

// Starts the watchdog over the connection state at the state's tick period.
WatchdogTask spawn_watchdog(const client_runtime::RuntimeAppState& state,
                            std::shared_ptr<client_runtime::RuntimeProfileSource> profiles);

}  // namespace corvent::watchdog
