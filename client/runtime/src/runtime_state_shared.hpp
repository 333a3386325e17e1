/*
 * Holds the data behind all handles to one connection state, so copies of a handle see the same
 * ports, engine, stores and tasks. Paths, ports and the secret are filled in by
 * RuntimeAppState::create and then read without a lock. Values that change while running are
 * atomics, sit in a Guarded wrapper with its own mutex, or belong to types of their own. Because
 * each Guarded value has a separate lock, two of them read in turn need not match unless the
 * operation lock is held.
 */
#pragma once
// The record every RuntimeAppState handle shares. Lock order: the operation
// lock, then the engine's lock, then the short locks below.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvent/client_runtime/delay_tests.hpp"
#include "corvent/client_runtime/desktop_platform.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"
#include "corvent/client_runtime/task_set.hpp"

namespace corvent::client_runtime {

// A value behind a short lock, copied in and out.
template <typename T>
class Guarded {
public:
    explicit Guarded(T value = T{}) : value_(std::move(value)) {}
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Runs the edit under the lock, for changes that must read and write in one step. The edit
    // must not return a reference into the value, as it would be used after unlocking, nor call
    // back into the same Guarded, whose mutex is not recursive.
    template <typename Edit>
    decltype(auto) with(Edit&& edit) {
        std::lock_guard lock(mutex_);
        return std::forward<Edit>(edit)(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

// In-flight background delay tests and the last failure of each node.
struct DelayBookkeeping {
    std::set<std::string> in_flight;
    std::map<std::string, runtime::MonotonicClock::time_point> last_failure;
};

// Members are initialised in the order they are declared, not as listed in the constructor.
// direct_controller has to stay before controller_endpoint, since the first copies the controller
// and the second moves it away. The clock parameter goes to failover, so create sets the clock
// member separately.
struct RuntimeAppState::Shared {
    Shared(const std::filesystem::path& work_dir, std::shared_ptr<runtime::MonotonicClock> clock,
           mihomo::Controller direct, ConnectionTiming periods)
        : timing(periods),
          selections(work_dir / "selections.json"),
          route_mode(work_dir / "route-mode.json"),
          failover(std::move(clock), periods.failover),
          direct_controller(direct),
          controller_endpoint(std::move(direct)) {}

    // Fixed at creation.
    std::filesystem::path core_dir;
    std::filesystem::path work_dir;
    std::filesystem::path probe_dir;
    std::optional<std::filesystem::path> proxy_port_file;  // none when isolated
    std::uint16_t mixed_port = 0;
    std::uint16_t controller_port = 0;
    std::string controller_secret;
    bool isolated = false;
    std::optional<HelperLink> helper;
    std::function<bool()> is_process_elevated;
    std::shared_ptr<runtime::MonotonicClock> clock;
    std::shared_ptr<process::ProcessLauncher> launcher;
    ConnectionTiming timing;

    std::shared_ptr<DesktopPlatform> platform;
    std::shared_ptr<runtime::ConnectionRuntime> engine;

    // Serialises whole operations such as a mode change, and is mutable so that const reads can
    // take it too.
    mutable std::mutex operation_lock;
    DelayGate delay_gate;
    ProbeCoreSlot probe_core;
    CountingSemaphore delay_permits{kOfflineDelayPermits};
    SelectionStore selections;
    RouteModeStore route_mode;
    FailoverState failover;

    const mihomo::Controller direct_controller;
    // Starts as a copy of direct_controller and can be replaced later.
    Guarded<mihomo::Controller> controller_endpoint;
    std::atomic<bool> exit_authorised{false};
    // Zero is a placeholder until create stores the planned port.
    std::atomic<std::uint16_t> preferred_port{0};
    std::atomic<std::uint64_t> selection_epoch{0};
    Guarded<std::optional<std::string>> main_group;
    Guarded<std::set<std::string>> profile_groups;
    // The full profile text, which is_running_profile compares.
    Guarded<std::optional<std::string>> running_profile;
    Guarded<std::optional<runtime::ConnectionMode>> desired_mode;
    Guarded<std::map<std::string, std::uint32_t>> delay_cache;
    Guarded<DelayBookkeeping> delay_bookkeeping;
    Guarded<std::vector<std::string>> lost_selections;

    // Last, so tasks stop before anything they may use goes.
    mutable TaskSet tasks;
};

}  // namespace corvent::client_runtime
