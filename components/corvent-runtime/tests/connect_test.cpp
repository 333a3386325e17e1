/*
 * Drives the runtime's connect path against a scripted platform and checks four things: the
 * returned error, the order of platform calls, the published events and the final snapshot. A
 * result pushed onto one of the platform's queues makes that step fail once; steps without a
 * queued result succeed. Calls and events pile up until they are cleared, so tests clear them
 * between phases. A guard from lock_engine has to be gone before the same thread connects or
 * disconnects again, because those take the same lock.
 */
#include <future>
#include <thread>

#include "engine_fixture.hpp"

namespace corvent::runtime {
namespace connect_test_cases {
namespace {

using ::testing::ElementsAre;
using Kind = RuntimePhase::Kind;

// The plain success path. ElementsAre pins the order and the number of calls, so the core has to
// be started before the system proxy is pointed at its endpoint, and an extra call fails the test.
TEST_F(EngineTest, SystemProxyConnectPublishesStartingThenConnected) {
    const auto r = request(ConnectionMode::SystemProxy);
    ASSERT_TRUE(runtime->connect(r));

    EXPECT_THAT(platform->calls(), ElementsAre("start_core", "apply_system_proxy"));
    EXPECT_THAT(platform->started_profiles(), ElementsAre("mixed-port: 7899\n"));
    EXPECT_THAT(platform->applied_endpoints(), ElementsAre(r.endpoint));
    EXPECT_THAT(recorder.summary(), ElementsAre("starting:Starting Mihomo", "connected:Connected"));
    // Compared as text, so a renamed, reordered or additional key in the JSON fails here as well
    // as a wrong value.
    EXPECT_EQ(runtime->snapshot().to_json().dump(),
              R"({"phase":"connected","mode":"system_proxy","activeProfile":"Halvera","activeNode":"HK 01",)"
              R"("message":"Connected","eventKind":"none","endpointPort":7899})");
}

TEST_F(EngineTest, LocalProxyAndTunTouchOnlyWhatTheirModeNeeds) {
    ASSERT_TRUE(runtime->connect(request(ConnectionMode::LocalProxy)));
    EXPECT_THAT(platform->calls(), ElementsAre("start_core"));

    // Drops the first start_core, so the next list shows just the second connect together with the
    // stop it begins with.
    platform->clear_calls();
    ASSERT_TRUE(runtime->connect(request(ConnectionMode::Tun)));
    // The earlier local connection is stopped first.
    EXPECT_THAT(platform->calls(), ElementsAre("stop_core", "tun_prepare", "start_core", "tun_preflight"));
}

// The request carries generation 1 and next_generation moves the runtime on to 2, which gives
// superseded(1, 2).
TEST_F(EngineTest, StaleGenerationIsRefusedWithoutTakingTheLock) {
    auto stale = request(ConnectionMode::SystemProxy);
    runtime->next_generation();
    const RuntimeEvent before = runtime->snapshot();
    {
        // This thread holds the engine lock while another one runs the connect. If connect waited
        // for the lock before comparing generations, get() would not return and the test would
        // hang instead of failing an expectation.
        auto guard = runtime->lock_engine();
        auto result = std::async(std::launch::async, [&] { return runtime->connect(stale); }).get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), RuntimeError::superseded(1, 2));
    }
    EXPECT_EQ(runtime->snapshot(), before);
    EXPECT_TRUE(platform->calls().empty());
}

// Covers both sources of a pending recovery: one handed over when the runtime is created, and one
// left behind by a failed connect. The first is refused as a TUN restore, the second as
// RecoveryRequired.
TEST_F(EngineTest, PendingRecoveryRefusesConnectsWithoutPublishing) {
    recreate_with_recovery("TUN journal kept");
    auto refused = runtime->connect(request(ConnectionMode::SystemProxy));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              RuntimeError::tun_restore(TunFailure{TunFailureKind::RestoreRequired, "TUN journal kept", true}));

    // A recovery left by a system-proxy failure is refused with its own variant.
    runtime = ConnectionRuntime::create(platform, std::nullopt, clock);
    // The recorder was attached to the previous runtime, so it is replaced along with it.
    recorder = testing::EventRecorder{*runtime};
    platform->apply_results.push(std::unexpected(ProxyFailure("denied", EndpointStatus::Unknown)));
    ASSERT_FALSE(runtime->connect(request(ConnectionMode::SystemProxy)));
    // The failed connect has published events and called the platform. Both records are emptied so
    // that the empty lists below speak for the refused connect alone.
    recorder.clear();
    platform->clear_calls();
    refused = runtime->connect(request(ConnectionMode::SystemProxy));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, RuntimeError::Kind::RecoveryRequired);
    EXPECT_EQ(refused.error().text, "proxy apply could not be rolled back; Mihomo was retained: denied");
    EXPECT_TRUE(recorder.events().empty());
    EXPECT_TRUE(platform->calls().empty());
}

// The lists start with the stop, so the helper connected leaves none of its own events or calls in
// them. Two disconnected events are expected, the plain one and then the one saying that the TUN
// network was restored.
TEST_F(EngineTest, ReconnectInTunRunsAFullStopFirst) {
    connected(ConnectionMode::Tun);
    ASSERT_TRUE(runtime->connect(request(ConnectionMode::Tun)));
    EXPECT_THAT(recorder.summary(),
                ElementsAre("stopping:Stopping TUN mode", "disconnected:Disconnected", "disconnected:TUN 网络已恢复",
                            "starting:Starting Mihomo", "connected:Connected"));
    EXPECT_THAT(platform->calls(), ElementsAre("stop_core", "tun_restore", "tun_prepare", "start_core", "tun_preflight"));
}

// With the flag false the connect merely fails, and the second connect gets as far as tun_prepare
// again. With the flag true the phase becomes recovery_required, and even a local proxy connect,
// which needs no TUN, is refused.
TEST_F(EngineTest, TunPreparationFailureFollowsItsRecoveryFlag) {
    platform->tun_prepare_results.push(std::unexpected(TunFailure{TunFailureKind::Conflict, "冲突", false}));
    auto failed = runtime->connect(request(ConnectionMode::Tun));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, RuntimeError::Kind::TunPreflight);
    EXPECT_EQ(runtime->snapshot().phase, RuntimePhase::failed("冲突"));
    EXPECT_EQ(runtime->snapshot().event_kind, EventKind::TunConflict);
    // Preparation failed before anything was built, so there is neither a stop_core nor a
    // tun_restore.
    EXPECT_THAT(platform->calls(), ElementsAre("tun_prepare"));

    platform->tun_prepare_results.push(std::unexpected(TunFailure{TunFailureKind::RestoreRequired, "旧会话", true}));
    ASSERT_FALSE(runtime->connect(request(ConnectionMode::Tun)));
    EXPECT_EQ(runtime->snapshot().phase, RuntimePhase::recovery_required(ConnectionMode::Tun, "旧会话"));
    // The recovery now blocks connects until a stop clears it.
    auto refused = runtime->connect(request(ConnectionMode::LocalProxy));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, RuntimeError::Kind::TunRestore);
}

struct RefusalCase {
    std::string text;
    EventKind kind;
    bool requires_recovery;
};

// The start error is plain text, and the part before the colon selects the event kind:
// "tun-conflict: another adapter" gives TunConflict. Text without a known prefix, as in the last
// case, falls back to EngineStartFailed.
TEST_F(EngineTest, TunCoreStartFailureTearsDownAndClassifiesTheRefusal) {
    const std::vector<RefusalCase> cases{
        {"tun-conflict: another adapter", EventKind::TunConflict, false},
        {"tun-not-ready: adapter missing", EventKind::TunNotReady, false},
        {"tun-recovery-required: journal kept", EventKind::TunRestoreRequired, true},
        {"profile-invalid: dns", EventKind::ProfileInvalid, false},
        {"Mihomo readiness ports did not open before the deadline", EventKind::EngineStartFailed, false},
    };
    for (const auto& c : cases) {
        platform->clear_calls();
        platform->start_core_results.push(std::unexpected(c.text));
        auto failed = runtime->connect(request(ConnectionMode::Tun));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), RuntimeError::core_start(c.text));
        EXPECT_EQ(failed.error().event_kind(), (FailureClass{c.requires_recovery, c.kind}));
        const auto event = runtime->snapshot();
        // The phase is failed even for the case that requires recovery, because the teardown
        // succeeded and left nothing to recover. The error's own classification still carries the
        // flag.
        EXPECT_EQ(event.phase, RuntimePhase::failed("Proxy core failed to become ready"));
        EXPECT_EQ(event.event_kind, c.kind) << c.text;
        EXPECT_THAT(platform->calls(), ElementsAre("tun_prepare", "start_core", "stop_core", "tun_restore"));
        // Declared last in the loop body, so the lock is released before the next round connects.
        auto guard = runtime->lock_engine();
        EXPECT_FALSE(guard.holds_anything()) << c.text;
    }
}

// Two steps fail here: the core start, and then the TUN restore that should undo the preparation.
// The restore failure is the one returned, and it is turned from NotReady without recovery into
// RestoreRequired with recovery.
TEST_F(EngineTest, FailedTeardownOfATunStartLeavesTheSessionForTheNextStop) {
    platform->start_core_results.push(std::unexpected("boom"));
    platform->tun_restore_results.push(std::unexpected(TunFailure{TunFailureKind::NotReady, "路由仍在", false}));
    auto failed = runtime->connect(request(ConnectionMode::Tun));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              RuntimeError::tun_restore(TunFailure{TunFailureKind::RestoreRequired, "路由仍在", true}));
    EXPECT_EQ(runtime->snapshot().phase, RuntimePhase::recovery_required(ConnectionMode::Tun, "路由仍在"));
    {
        auto guard = runtime->lock_engine();
        ASSERT_TRUE(guard.session());
        EXPECT_EQ(guard.session()->mode, ConnectionMode::Tun);
        // stop_core succeeded during the teardown, so the session is kept for its TUN part alone.
        // That is why the later disconnect calls tun_restore and no stop_core.
        EXPECT_FALSE(guard.owns_core());
    }
    platform->clear_calls();
    ASSERT_TRUE(runtime->disconnect());
    EXPECT_THAT(platform->calls(), ElementsAre("tun_restore"));
    EXPECT_EQ(runtime->snapshot().event_kind, EventKind::TunRestored);
}

// The failure asks for recovery, but the stop_core and tun_restore that follow both succeed, so
// the snapshot shows failed and no recovery is kept. The kind also changes on the way, from
// Observation to TunNotReady.
TEST_F(EngineTest, TunReadinessFailurePublishesFailedEvenWhenItAsksForRecovery) {
    platform->tun_preflight_results.push(
        std::unexpected(TunFailure{TunFailureKind::Observation, "TUN observation failed: x", true}));
    auto failed = runtime->connect(request(ConnectionMode::Tun));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, RuntimeError::Kind::TunNotReady);
    EXPECT_EQ(runtime->snapshot().phase, RuntimePhase::failed("TUN observation failed: x"));
    EXPECT_EQ(runtime->snapshot().event_kind, EventKind::TunNotReady);
    EXPECT_THAT(platform->calls(),
                ElementsAre("tun_prepare", "start_core", "tun_preflight", "stop_core", "tun_restore"));
    // Nothing is pending: the next connect proceeds.
    EXPECT_TRUE(runtime->connect(request(ConnectionMode::Tun)));
}

// The expected calls show where the node preflight sits: after the core start, after tun_preflight
// in TUN mode, and before apply_system_proxy, which is absent from the system proxy list. A
// failing node therefore leaves the system proxy untouched.
TEST_F(EngineTest, NodePreflightFailureStopsTheCoreInEachMode) {
    const std::vector<std::pair<ConnectionMode, std::vector<std::string>>> cases{
        {ConnectionMode::SystemProxy, {"start_core", "stop_core"}},
        {ConnectionMode::LocalProxy, {"start_core", "stop_core"}},
        {ConnectionMode::Tun, {"tun_prepare", "start_core", "tun_preflight", "stop_core", "tun_restore"}},
    };
    for (const auto& [mode, calls] : cases) {
        platform->clear_calls();
        auto failed = runtime->connect_with_preflight(
            request(mode), [] { return std::expected<void, std::string>(std::unexpected("HK 01 timed out")); });
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), RuntimeError::node_preflight("HK 01 timed out"));
        EXPECT_EQ(runtime->snapshot().phase, RuntimePhase::failed("HK 01 timed out"));
        EXPECT_EQ(runtime->snapshot().event_kind, EventKind::OperationFailed);
        EXPECT_EQ(platform->calls(), calls);
    }
}

// A disconnect raises the generation before it waits for the engine lock, and the connect finds
// out at its next check. The preflight itself succeeds, so the supersession is the sole reason for
// the connect to fail.
TEST_F(EngineTest, DisconnectDuringNodePreflightSupersedesTheConnect) {
    auto r = request(ConnectionMode::SystemProxy);
    std::thread disconnecter;
    std::expected<void, RuntimeError> disconnected;
    auto result = runtime->connect_with_preflight(r, [&]() -> std::expected<void, std::string> {
        // The snapshot stays available while the connect holds the lock.
        EXPECT_EQ(runtime->snapshot().phase, RuntimePhase::starting(ConnectionMode::SystemProxy));
        // Runs on its own thread because the connect still holds the lock. The loop below waits
        // until the generation has moved, which proves that the disconnect is under way before the
        // preflight returns.
        disconnecter = std::thread([&] { disconnected = runtime->disconnect(); });
        while (runtime->current_generation() == r.generation) std::this_thread::yield();
        return {};
    });
    // Joined after the connect has returned. Joining inside the preflight would deadlock, since
    // the disconnect needs the lock that the connect holds. The join also makes it valid to read
    // disconnected here.
    disconnecter.join();

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RuntimeError::superseded(r.generation, r.generation + 1));
    EXPECT_TRUE(disconnected);
    // The proxy is still applied after the preflight and then taken back. The platform is unwound
    // once although two disconnected events are published, and no connected event appears.
    EXPECT_THAT(platform->calls(),
                ElementsAre("start_core", "apply_system_proxy", "restore_system_proxy", "stop_core"));
    EXPECT_THAT(recorder.summary(),
                ElementsAre("starting:Starting Mihomo", "stopping:Restoring system proxy",
                            "disconnected:Disconnected", "disconnected:Disconnected"));
    auto guard = runtime->lock_engine();
    EXPECT_FALSE(guard.holds_anything());
}

TEST_F(EngineTest, SupersededAfterTheCoreStartStopsWhatWasBuilt) {
    // local_proxy: the core is stopped and "Disconnected" published.
    auto r = request(ConnectionMode::LocalProxy);
    // Raises the generation while the core is starting. The start itself succeeds, so the connect
    // has to notice afterwards and undo it. The hook stays installed for the second half of the
    // test.
    platform->on_call("start_core", [&] { runtime->next_generation(); });
    auto result = runtime->connect(r);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, RuntimeError::Kind::Superseded);
    EXPECT_THAT(platform->calls(), ElementsAre("start_core", "stop_core"));
    EXPECT_THAT(recorder.summary(), ElementsAre("starting:Starting Mihomo", "disconnected:Disconnected"));

    // tun (the hook supersedes this request too): the full stop runs, TUN included.
    recorder.clear();
    platform->clear_calls();
    result = runtime->connect(request(ConnectionMode::Tun));
    ASSERT_FALSE(result);
    // tun_preflight still runs, so in this mode the supersession takes effect after the readiness
    // check and not straight after the core start.
    EXPECT_THAT(platform->calls(), ElementsAre("tun_prepare", "start_core", "tun_preflight", "stop_core", "tun_restore"));
    EXPECT_THAT(recorder.summary(), ElementsAre("starting:Starting Mihomo", "stopping:Stopping TUN mode",
                                                "disconnected:Disconnected", "disconnected:TUN 网络已恢复"));
}

// status and kind go into the simulated failure; phase and message are what the snapshot must
// show. The published event kind equals kind just where the core and the session are not kept.
struct ApplyCase {
    EndpointStatus status;
    EventKind kind;
    Kind phase;
    std::string message;
    bool keeps_core_and_session;
};

// The endpoint status decides first. Active or Unknown means the system may still point at the
// core, so the core and the session are kept. With Inactive the core is stopped, and the kind then
// chooses between Disconnected for ExternalSettingsPreserved and Failed for the rolled back case.
TEST_F(EngineTest, ApplyFailureByEndpointStatus) {
    const std::vector<ApplyCase> cases{
        {EndpointStatus::Active, EventKind::ProxyRestoreRequired, Kind::RecoveryRequired,
         "proxy apply could not be rolled back; Mihomo was retained: denied", true},
        {EndpointStatus::Unknown, EventKind::OwnedByOtherInstance, Kind::RecoveryRequired,
         "proxy apply could not be rolled back; Mihomo was retained: denied", true},
        {EndpointStatus::Inactive, EventKind::ProxyApplyRolledBack, Kind::Failed,
         "System proxy could not be applied", false},
        {EndpointStatus::Inactive, EventKind::ExternalSettingsPreserved, Kind::Disconnected,
         "External settings were preserved", false},
    };
    for (const auto& c : cases) {
        // The first two cases leave a recovery that would refuse the next connect, so each case
        // gets a new runtime and recorder. The platform is shared, hence the cleared calls.
        runtime = ConnectionRuntime::create(platform, std::nullopt, clock);
        recorder = testing::EventRecorder{*runtime};
        platform->clear_calls();
        const ProxyFailure failure{"denied", c.status, c.kind};
        platform->apply_results.push(std::unexpected(failure));

        auto result = runtime->connect(request(ConnectionMode::SystemProxy));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), RuntimeError::proxy_apply(failure));
        const auto event = runtime->snapshot();
        EXPECT_EQ(event.phase.kind, c.phase) << c.message;
        EXPECT_EQ(event.message, c.message);
        auto guard = runtime->lock_engine();
        EXPECT_EQ(guard.owns_core(), c.keeps_core_and_session) << c.message;
        EXPECT_EQ(guard.session().has_value(), c.keeps_core_and_session) << c.message;
        if (c.keeps_core_and_session) {
            // Still shows which connection needs the recovery.
            EXPECT_EQ(event.event_kind, EventKind::ProxyRestoreRequired);
            EXPECT_EQ(event.endpoint_port, 7899);
            EXPECT_EQ(event.active_profile, "Halvera");
            EXPECT_EQ(guard.recovery(), c.message);
            EXPECT_THAT(platform->calls(), ElementsAre("start_core", "apply_system_proxy"));
        } else {
            EXPECT_EQ(event.event_kind, c.kind);
            EXPECT_FALSE(event.endpoint_port);
            EXPECT_FALSE(guard.recovery());
            EXPECT_THAT(platform->calls(), ElementsAre("start_core", "apply_system_proxy", "stop_core"));
        }
    }
}

// The restore has to succeed before the core may be stopped. The queued restore failure is used up
// by the first disconnect, so the second one restores the proxy, stops the core and clears the
// recovery, after which a connect is accepted again.
TEST_F(EngineTest, RetainedApplyRecoveryIsRetriedByTheNextStop) {
    platform->apply_results.push(std::unexpected(ProxyFailure("denied", EndpointStatus::Unknown)));
    ASSERT_FALSE(runtime->connect(request(ConnectionMode::SystemProxy)));

    // The first retry fails again and keeps everything.
    platform->restore_results.push(std::unexpected(ProxyFailure("still denied", EndpointStatus::Unknown)));
    auto stopped = runtime->disconnect();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, RuntimeError::Kind::ProxyRestore);
    EXPECT_EQ(runtime->snapshot().message, "system proxy may still target Corvent; Mihomo was retained: still denied");

    platform->clear_calls();
    ASSERT_TRUE(runtime->disconnect());
    EXPECT_THAT(platform->calls(), ElementsAre("restore_system_proxy", "stop_core"));
    EXPECT_EQ(runtime->snapshot().message, "Disconnected");
    EXPECT_TRUE(runtime->connect(request(ConnectionMode::SystemProxy)));
}

// Both the apply and the cleanup after it fail. The core stop error replaces the proxy error in
// the result, because the running core is what now needs recovery. That recovery names no mode,
// hence the nullopt.
TEST_F(EngineTest, InactiveApplyFailureWithAStuckCoreReportsTheCoreStop) {
    platform->apply_results.push(std::unexpected(ProxyFailure("rolled back", EndpointStatus::Inactive)));
    platform->stop_core_results.push(std::unexpected("access denied"));
    auto result = runtime->connect(request(ConnectionMode::SystemProxy));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RuntimeError::core_stop("access denied"));
    EXPECT_EQ(runtime->snapshot().phase,
              RuntimePhase::recovery_required(std::nullopt, "owned Mihomo could not be stopped: access denied"));
}

TEST_F(EngineTest, SnapshotAnswersWhileAConnectHoldsTheLock) {
    auto gate = platform->hold("start_core");
    auto connecting = std::async(std::launch::async, [&] { return runtime->connect(request(ConnectionMode::LocalProxy)); });
    // Returns once the connect is inside start_core, so the snapshot is read while the connect is
    // in progress. release has to come before get, or both sides would wait for each other.
    gate->wait_entered();
    EXPECT_EQ(runtime->snapshot().phase, RuntimePhase::starting(ConnectionMode::LocalProxy));
    gate->release();
    EXPECT_TRUE(connecting.get());
    EXPECT_EQ(runtime->snapshot().phase, RuntimePhase::connected(ConnectionMode::LocalProxy));
}

}  // namespace
}  // namespace connect_test_cases
}  // namespace corvent::runtime
