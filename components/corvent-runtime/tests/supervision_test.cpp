/*
 * Checks how a supervision pass reacts to a connection's health, and how the loop around it keeps
 * time and ends. A test brings the runtime to a state, queues the fake platform's answers, moves
 * the fake clock by hand and runs a pass, then compares the phase, the event and the ordered log
 * of platform calls. That log carries much of the meaning, since the order of restoring the
 * network and stopping the core is part of the expected behavior. Answers must be queued before
 * the pass that consumes them.
 */
#include <future>

#include "engine_fixture.hpp"

namespace corvent::runtime {
namespace {

using ::testing::ElementsAre;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST_F(EngineTest, PassOutsideConnectedCallsNothing) {
    EXPECT_EQ(runtime->supervise_once(), RuntimeEvent::placeholder());

    platform->start_core_results.push(std::unexpected("boom"));
    ASSERT_FALSE(runtime->connect(request(ConnectionMode::LocalProxy)));
    recreate_with_recovery("TUN journal kept");
    // Drops calls logged while getting into the recovery state, so the empty list below speaks for
    // the pass alone.
    platform->clear_calls();
    EXPECT_EQ(runtime->supervise_once().phase.kind, RuntimePhase::Kind::RecoveryRequired);
    EXPECT_TRUE(platform->calls().empty());
}

// connect() is parked inside start_core while the pass runs on the test thread. The gate opens
// only after supervise_once() has returned, so a pass that waited for connect() to finish would
// hang here instead of failing an expectation.
TEST_F(EngineTest, PassDuringStartingDoesNotWaitForTheEngineLock) {
    auto gate = platform->hold("start_core");
    auto connecting =
        std::async(std::launch::async, [&] { return runtime->connect(request(ConnectionMode::LocalProxy)); });
    // Without this wait the pass could run before connect() has reached start_core and see an
    // earlier phase than starting.
    gate->wait_entered();
    EXPECT_EQ(runtime->supervise_once().phase, RuntimePhase::starting(ConnectionMode::LocalProxy));
    gate->release();
    ASSERT_TRUE(connecting.get());
    EXPECT_THAT(platform->calls(), ElementsAre("start_core"));
}

TEST_F(EngineTest, HealthyPassChecksWhatTheModeNeeds) {
    const std::vector<std::pair<ConnectionMode, std::vector<std::string>>> cases{
        {ConnectionMode::SystemProxy, {"core_running", "probe_core", "verify_system_proxy"}},
        {ConnectionMode::Tun, {"core_running", "probe_core", "tun_verify"}},
        {ConnectionMode::LocalProxy, {"core_running", "probe_core"}},
    };
    for (const auto& [mode, calls] : cases) {
        connected(mode);
        clock->advance(seconds(10));  // past the probe interval of the last connection
        EXPECT_EQ(runtime->supervise_once().phase, RuntimePhase::connected(mode));
        EXPECT_EQ(platform->calls(), calls);
        // A pass that finds nothing wrong publishes nothing, even though it ran its checks.
        EXPECT_TRUE(recorder.events().empty());
    }
}

// Each step: time since the previous pass, whether the probe answers, and
// what the pass should see.
struct ProbeStep {
    milliseconds after;
    // Used only when `probed` is true; a skipped probe consumes no answer.
    bool answers;
    bool probed;
    bool torn_down;
};

// Teardown needs both conditions at once: at least five failures in a row and at least 30 s since
// the first of them. The first run reaches six failures by t=15 s and survives. The answer at t=18
// s clears both count and start time, so the second run is measured from t=21 s: its fifth failure
// at t=50 s is too early, and the next probe at t=53 s tears down.
TEST_F(EngineTest, ProbeThrottleNeedsFiveFailuresAndThirtySeconds) {
    connected(ConnectionMode::LocalProxy);
    const std::vector<ProbeStep> steps{
        {milliseconds(0), false, true, false},      // failure 1 at t=0
        {milliseconds(2999), false, false, false},  // within 3 s of the last probe: skipped
        {milliseconds(1), false, true, false},      // failure 2 at t=3 s
        {seconds(3), false, true, false},           // 3
        {seconds(3), false, true, false},           // 4
        {seconds(3), false, true, false},           // 5 at t=12 s: count reached, too early
        {seconds(3), false, true, false},           // 6 at t=15 s
        {seconds(3), true, true, false},            // an answer starts the count afresh
        {seconds(3), false, true, false},           // failure 1 at t=21 s
        {seconds(3), false, true, false},
        {seconds(3), false, true, false},
        {seconds(3), false, true, false},
        {seconds(20), false, true, false},          // 5th failure, but 29 s after the first
        {seconds(1), false, false, false},          // skipped: within 3 s
        {seconds(2), false, true, true},            // 6th failure, 32 s after the first
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        clock->advance(step.after);
        platform->clear_calls();
        // An answer queued for a pass that skips its probe would stay in the queue and be taken by
        // a later step, shifting the rest of the table.
        if (step.probed) platform->probe_results.push(step.answers);
        const auto event = runtime->supervise_once();
        const auto calls = platform->calls();
        // A pass asks core_running first, so a probe can only be the second call; when it is
        // throttled, LocalProxy mode leaves a single entry and the size check keeps the index in
        // range.
        const bool probed = calls.size() > 1 && calls[1] == "probe_core";
        EXPECT_EQ(probed, step.probed) << "step " << i;
        EXPECT_EQ(event.phase.kind == RuntimePhase::Kind::Failed, step.torn_down) << "step " << i;
    }
    EXPECT_EQ(runtime->snapshot().phase,
              RuntimePhase::failed("Mihomo stopped responding; verifying traffic interception teardown"));
    EXPECT_EQ(runtime->snapshot().event_kind, EventKind::OperationFailed);
}

TEST_F(EngineTest, UnresponsiveCoreInSystemProxyModeRestoresFirst) {
    connected(ConnectionMode::SystemProxy);
    platform->probe_results.always(false);
    // Passes run at t=3, 6, ... 33 s and each probe fails. The eleventh comes exactly 30 s after
    // the first failure, so the time limit is inclusive and ten passes would not be enough.
    for (int i = 0; i < 11; ++i) {
        clock->advance(seconds(3));
        runtime->supervise_once();
    }
    EXPECT_EQ(runtime->snapshot().phase,
              RuntimePhase::failed("Mihomo stopped responding; Corvent disconnected and restored the system proxy"));
    const auto calls = platform->calls();
    ASSERT_GE(calls.size(), 2u);
    // The log holds the calls of all eleven passes, so only its tail is compared. The proxy is
    // restored while the core has not yet been stopped.
    EXPECT_THAT(std::vector<std::string>(calls.end() - 2, calls.end()),
                ElementsAre("restore_system_proxy", "stop_core"));
}

// A verify result of false means the settings are no longer the session's own. The restore outcome
// then picks the message and event kind, with Restored and NothingToRestore sharing both. The pass
// ends as disconnected rather than failed, and the core is stopped even when the external settings
// are left alone.
TEST_F(EngineTest, SystemProxyChangedByAnotherApplication) {
    const std::vector<std::tuple<ProxyRestoreOutcome, std::string, EventKind>> cases{
        {ProxyRestoreOutcome::ExternalPreserved,
         "The system proxy was changed by another application; yielded without overwriting external settings",
         EventKind::ExternalTakeover},
        {ProxyRestoreOutcome::Restored, "System proxy changed; owned settings were restored before disconnecting",
         EventKind::ProxySettingsRestored},
        {ProxyRestoreOutcome::NothingToRestore,
         "System proxy changed; owned settings were restored before disconnecting",
         EventKind::ProxySettingsRestored},
    };
    for (const auto& [outcome, message, kind] : cases) {
        connected(ConnectionMode::SystemProxy);
        platform->verify_results.push(false);
        platform->restore_results.push(outcome);
        const auto event = runtime->supervise_once();
        EXPECT_EQ(event.phase, RuntimePhase::disconnected());
        EXPECT_EQ(event.message, message);
        EXPECT_EQ(event.event_kind, kind);
        EXPECT_FALSE(event.active_profile);
        EXPECT_FALSE(event.endpoint_port);
        const auto calls = platform->calls();
        EXPECT_THAT(std::vector<std::string>(calls.end() - 3, calls.end()),
                    ElementsAre("verify_system_proxy", "restore_system_proxy", "stop_core"));
        // The guard ends with the iteration, which frees the engine before the next connected()
        // needs it.
        auto guard = runtime->lock_engine();
        EXPECT_FALSE(guard.holds_anything());
    }
}

// An error from verification differs from a result of false: nobody knows whether the system proxy
// still points at the core. The core therefore stays owned, the active node stays in the event,
// and the phase asks for recovery.
TEST_F(EngineTest, UnverifiableSystemProxyKeepsTheCoreAndRequiresRecovery) {
    connected(ConnectionMode::SystemProxy);
    platform->verify_results.push(std::unexpected(ProxyFailure("read failed", EndpointStatus::Unknown)));
    const auto event = runtime->supervise_once();
    EXPECT_EQ(event.phase,
              RuntimePhase::recovery_required(
                  ConnectionMode::SystemProxy,
                  "system proxy health could not be verified; Mihomo was retained: read failed"));
    EXPECT_EQ(event.event_kind, EventKind::ProxyRestoreRequired);
    EXPECT_EQ(event.active_node, "HK 01");
    auto guard = runtime->lock_engine();
    EXPECT_TRUE(guard.owns_core());
    EXPECT_TRUE(guard.recovery());
}

TEST_F(EngineTest, FailedRestoreAfterAnExternalChangeRequiresRecovery) {
    connected(ConnectionMode::SystemProxy);
    platform->verify_results.push(false);
    platform->restore_results.push(std::unexpected(ProxyFailure("denied", EndpointStatus::Unknown)));
    const auto event = runtime->supervise_once();
    EXPECT_EQ(event.phase, RuntimePhase::recovery_required(ConnectionMode::SystemProxy,
                                                           "system proxy changed; recovery is still required: denied"));
    // Nothing follows the failed restore; in particular stop_core is not called while the proxy
    // settings are unresolved.
    EXPECT_THAT(platform->calls().back(), "restore_system_proxy");
}

struct DeadCoreCase {
    ConnectionMode mode;
    std::string message;
    // The complete call log of the pass, starting with the core_running check that reports the
    // exit; no probe or mode check follows it.
    std::vector<std::string> teardown;
};

// stop_core is called although the core already reported itself gone, and afterwards the engine
// holds nothing. The order depends on the mode: the system proxy is restored before the stop, the
// TUN network after it, and a successful TUN restore adds its own text to the message.
TEST_F(EngineTest, DeadCoreInEachMode) {
    const std::vector<DeadCoreCase> cases{
        {ConnectionMode::SystemProxy,
         "Mihomo exited unexpectedly; Corvent disconnected and restored the system proxy",
         {"core_running", "restore_system_proxy", "stop_core"}},
        {ConnectionMode::LocalProxy, "Mihomo exited unexpectedly; verifying traffic interception teardown",
         {"core_running", "stop_core"}},
        {ConnectionMode::Tun, "Mihomo exited unexpectedly; verifying traffic interception teardown; TUN 网络已恢复",
         {"core_running", "stop_core", "tun_restore"}},
    };
    for (const auto& c : cases) {
        connected(c.mode);
        platform->core_running_results.push(false);
        const auto event = runtime->supervise_once();
        EXPECT_EQ(event.phase, RuntimePhase::failed(c.message));
        EXPECT_EQ(event.message, c.message);
        EXPECT_EQ(event.event_kind, EventKind::OperationFailed);
        EXPECT_EQ(platform->calls(), c.teardown);
        auto guard = runtime->lock_engine();
        EXPECT_FALSE(guard.holds_anything());
    }
}

// A failed restore outweighs the dead core: the phase becomes recovery_required instead of failed,
// its text joins the exit and the restore error, and session and core ownership are kept for a
// later recovery.
TEST_F(EngineTest, DeadCoreWithAFailingProxyRestoreKeepsTheSession) {
    connected(ConnectionMode::SystemProxy);
    platform->core_running_results.push(false);
    platform->restore_results.push(std::unexpected(ProxyFailure("denied", EndpointStatus::Active)));
    const auto event = runtime->supervise_once();
    EXPECT_EQ(event.phase,
              RuntimePhase::recovery_required(
                  ConnectionMode::SystemProxy,
                  "Mihomo exited unexpectedly; Corvent disconnected and restored the system proxy; "
                  "system proxy recovery is still required: denied"));
    auto guard = runtime->lock_engine();
    EXPECT_TRUE(guard.session());
    EXPECT_TRUE(guard.owns_core());
}

TEST_F(EngineTest, DeadCoreThatCannotBeStoppedRecordsTheDisplayText) {
    connected(ConnectionMode::LocalProxy);
    platform->core_running_results.push(false);
    platform->stop_core_results.push(std::unexpected("access denied"));
    const auto event = runtime->supervise_once();
    EXPECT_EQ(event.phase,
              RuntimePhase::recovery_required(std::nullopt, "owned Mihomo could not be stopped: access denied"));
    auto guard = runtime->lock_engine();
    // The engine's own record says "Mihomo process" where the published phase says "Mihomo"; the
    // two texts are separate and both are fixed here.
    EXPECT_EQ(guard.recovery(), "owned Mihomo process could not be stopped: access denied");
    EXPECT_TRUE(guard.session());
}

TEST_F(EngineTest, ChangedTunSessionIsTornDown) {
    connected(ConnectionMode::Tun);
    platform->tun_verify_results.push(std::unexpected(TunFailure{TunFailureKind::NotReady, "默认路由已改变", false}));
    // The cause reported by tun_verify comes first, followed by the note that the restore
    // succeeded.
    EXPECT_EQ(runtime->supervise_once().phase, RuntimePhase::failed("默认路由已改变; TUN 网络已恢复"));
    EXPECT_THAT(platform->calls(), ElementsAre("core_running", "probe_core", "tun_verify", "stop_core", "tun_restore"));

    // A teardown whose restore fails leaves the TUN recovery it published.
    connected(ConnectionMode::Tun);
    platform->tun_verify_results.push(std::unexpected(TunFailure{TunFailureKind::NotReady, "默认路由已改变", false}));
    platform->tun_restore_results.push(std::unexpected(TunFailure{TunFailureKind::RestoreRequired, "适配器仍在", true}));
    // Here the restore error replaces the original cause instead of being appended to it.
    EXPECT_EQ(runtime->supervise_once().phase, RuntimePhase::recovery_required(ConnectionMode::Tun, "适配器仍在"));
}

// With a 1 s period the passes start at 0, 1 and 4 s. The second lasts until 3.5 s, so the ticks
// at 2 and 3 s are dropped, not made up in a burst, and the next one stays on the original grid.
TEST_F(EngineTest, LoopRunsOnePassPerTickSkipsMissedTicksAndEndsWithTheRuntime) {
    connected(ConnectionMode::LocalProxy);
    const auto start = clock->now();
    int passes = 0;
    // The second pass runs 2.5 periods long.
    platform->on_call("core_running", [&] {
        if (++passes == 2) clock->advance(milliseconds(2500));
    });
    std::weak_ptr<ConnectionRuntime> weak = runtime;
    clock->on_sleep([&] {
        // Releases the runtime during the fourth sleep. The loop must hold no strong reference
        // while sleeping, or the runtime would live on and a fourth pass would run.
        if (clock->sleeps().size() == 4) runtime.reset();
    });
    ConnectionRuntime::supervise(weak, milliseconds(1000));

    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(passes, 3);
    EXPECT_THAT(clock->sleeps(), ElementsAre(start, start + seconds(1), start + seconds(4), start + seconds(5)));
}

// The stop arrives during the third sleep and no fourth sleep follows. The runtime is still alive
// at the end, so the token alone ended the loop.
TEST_F(EngineTest, LoopEndsWhenItsStopIsRequestedWhileTheRuntimeLives) {
    std::stop_source stop;
    clock->on_sleep([&] {
        if (clock->sleeps().size() == 3) stop.request_stop();
    });
    ConnectionRuntime::supervise(runtime, milliseconds(1000), stop.get_token());
    EXPECT_EQ(clock->sleeps().size(), 3u);
    EXPECT_TRUE(runtime);
}

}  // namespace
}  // namespace corvent::runtime
