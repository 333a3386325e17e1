#pragma once
// The ready and heartbeat watchdogs of the active UI: a trial that never
// reports ready, stalls or renders blank is rolled back; a healthy one is
// promoted after 600 s of credited time; a good or embedded UI that stopped
// answering is reloaded at most every 600 s.
#include <chrono>
#include <stop_token>

#include "corvent/bundle/bundle_manager.hpp"
#include "corvent/bundle/bundle_shell.hpp"

namespace corvent::bundle {

struct WatchdogLimits {
    using seconds = std::chrono::seconds;
    static constexpr seconds kReadyTimeout{45};
    static constexpr seconds kReadyTimeoutBackground{120};
    static constexpr seconds kTick{5};
    static constexpr seconds kLargestGap{30};
    static constexpr seconds kStall{20};
    static constexpr std::uint32_t kBlankHeartbeats = 2;
    static constexpr seconds kCreditWhileHeartbeatWithin{90};
    static constexpr seconds kCredit{60};
    static constexpr std::uint32_t kPromoteAtSecs = 600;
    static constexpr std::uint32_t kFaultsToRollBack = 3;
    static constexpr seconds kReloadEvery{600};
};

// What the ready time-out does when it fires.
void ready_timeout_fired(BundleManager& manager, BundleShell& shell);
// Sleeps on the manager's clock, then fires once; a stop ends it early.
void bundle_ready_timeout_task(BundleManager& manager, BundleShell& shell, bool background, std::stop_token stop);

// One tick of the heartbeat monitor at `now`.
void health_tick(BundleManager& manager, BundleShell& shell, runtime::MonotonicClock::time_point now);
// Ticks every 5 s (the first at once) until stopped; a late tick moves the
// following ones, it is never caught up.
void bundle_health_monitor(BundleManager& manager, BundleShell& shell, std::stop_token stop);

}  // namespace corvent::bundle
