/*
 * Exercises disconnect, shutdown and stop, above all the stops that fail halfway. The fixture's
 * platform takes scripted results, each used up by one call, and succeeds when none is queued; its
 * call list shows the order of the steps. The engine may drop its core, session or recovery only
 * once the matching step has worked, and while a recovery stands it refuses new connections. Each
 * test therefore compares three views: the returned error, the published events and what the
 * locked engine still holds.
 */
#include "engine_fixture.hpp"

namespace corvent::runtime {
namespace {

using ::testing::ElementsAre;

// With nothing owned the platform is not called at all, yet the event is published and the
// generation still advances.
TEST_F(EngineTest, StopWithNothingOwnedPublishesDisconnected) {
    ASSERT_TRUE(runtime->disconnect());
    EXPECT_TRUE(platform->calls().empty());
    EXPECT_EQ(runtime->snapshot().to_json().dump(),
              R"({"phase":"disconnected","activeProfile":null,"activeNode":null,"message":"Disconnected","eventKind":"none"})");
    EXPECT_EQ(runtime->current_generation(), 1u);  // a disconnect supersedes older requests
}

// The order of calls is the point. The system proxy is restored before the core stops, so the
// system is not left pointing at a dead port. TUN goes the other way round: the core stops first,
// then the network is restored, and a second disconnected event announces that.
TEST_F(EngineTest, StopInEachModePublishesStoppingThenDisconnected) {
    const std::vector<std::tuple<ConnectionMode, std::vector<std::string>, std::vector<std::string>>> cases{
        {ConnectionMode::SystemProxy,
         {"restore_system_proxy", "stop_core"},
         {"stopping:Restoring system proxy", "disconnected:Disconnected"}},
        {ConnectionMode::LocalProxy, {"stop_core"}, {"stopping:Stopping local proxy", "disconnected:Disconnected"}},
        {ConnectionMode::Tun,
         {"stop_core", "tun_restore"},
         {"stopping:Stopping TUN mode", "disconnected:Disconnected", "disconnected:TUN 网络已恢复"}},
    };
    for (const auto& [mode, calls, events] : cases) {
        // The same runtime serves all three modes, so each round also shows that the stop before
        // it left the engine ready to connect. This call empties the recorded calls and events,
        // leaving only those of the stop.
        connected(mode);
        ASSERT_TRUE(runtime->disconnect());
        EXPECT_EQ(platform->calls(), calls);
        EXPECT_EQ(recorder.summary(), events);
        const auto published = recorder.events();
        // "stopping" still names the connection and its port.
        EXPECT_EQ(published.front().active_node, "HK 01");
        EXPECT_EQ(published.front().endpoint_port, 7899);
        EXPECT_EQ(published.back().event_kind, mode == ConnectionMode::Tun ? EventKind::TunRestored : EventKind::None);
        EXPECT_FALSE(published.back().endpoint_port);
    }
}

// The platform's failure is not passed on unchanged: Conflict without recovery becomes
// RestoreRequired with recovery, since the TUN session is still pending. The second disconnect has
// no scripted failure, so the restore succeeds, and a connect is accepted again.
TEST_F(EngineTest, PendingTunRecoveryNeedsASuccessfulRestore) {
    recreate_with_recovery("TUN journal kept");
    platform->tun_restore_results.push(std::unexpected(TunFailure{TunFailureKind::Conflict, "路由仍在", false}));
    auto stopped = runtime->disconnect();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(),
              RuntimeError::tun_restore(TunFailure{TunFailureKind::RestoreRequired, "路由仍在", true}));
    EXPECT_EQ(runtime->snapshot().phase, RuntimePhase::recovery_required(ConnectionMode::Tun, "路由仍在"));

    ASSERT_TRUE(runtime->disconnect());
    EXPECT_THAT(recorder.summary().back(), "disconnected:TUN 网络已恢复");
    EXPECT_EQ(runtime->snapshot().event_kind, EventKind::TunRestored);
    EXPECT_TRUE(runtime->connect(request(ConnectionMode::Tun)));
}

// Settings start-up could not put back keep the engine in recovery until a
// stop manages the restore; until then connects and shutdowns are refused.
TEST_F(EngineTest, StartupProxyRecoveryStandsUntilARestoreSucceeds) {
    const std::string text = "system proxy recovery failed during startup: registry locked";
    runtime = ConnectionRuntime::create(
        platform, InitialRecovery{text, ConnectionMode::SystemProxy, EventKind::ProxyRestoreRequired}, clock);
    recorder = testing::EventRecorder{*runtime};
    EXPECT_EQ(runtime->snapshot().to_json().dump(),
              R"({"phase":"recovery_required","mode":"system_proxy","reason":")" + text +
                  R"(","activeProfile":null,"activeNode":null,"message":")" + text +
                  R"(","eventKind":"proxy_restore_required"})");
    EXPECT_EQ(runtime->connect(request(ConnectionMode::LocalProxy)).error(), RuntimeError::recovery_required(text));

    const ProxyFailure still("still locked", EndpointStatus::Unknown);
    // Unlike a recovery given as bare text, this one carries the system proxy mode, so a stop
    // retries the proxy restore and not the TUN restore.
    platform->restore_results.push(std::unexpected(still));
    EXPECT_EQ(runtime->disconnect().error(), RuntimeError::proxy_restore(still));
    EXPECT_EQ(runtime->snapshot().phase, RuntimePhase::recovery_required(
                                             ConnectionMode::SystemProxy, "system proxy restoration failed: still locked"));
    // The earlier failure was consumed by the disconnect, so shutdown needs one of its own.
    platform->restore_results.push(std::unexpected(still));
    EXPECT_EQ(runtime->shutdown().error(), "system proxy restoration failed: still locked");
    // stop_core is absent because no connect got through, so there is no core to stop.
    EXPECT_THAT(platform->calls(), ElementsAre("restore_system_proxy", "restore_system_proxy"));

    ASSERT_TRUE(runtime->disconnect());
    EXPECT_EQ(recorder.summary().back(), "disconnected:Disconnected");
    EXPECT_FALSE(runtime->lock_engine().holds_anything());
    EXPECT_TRUE(runtime->connect(request(ConnectionMode::LocalProxy)));
    // Once restored, a stop does not touch the settings again.
    platform->clear_calls();
    ASSERT_TRUE(runtime->disconnect());
    EXPECT_THAT(platform->calls(), ElementsAre("stop_core"));
}

// Active means the system may still send its traffic to our port. Stopping the core would cut that
// traffic off, so the stop ends after the failed restore and keeps core, session and port for a
// later attempt.
TEST_F(EngineTest, RestoreFailureThatMayStillTargetUsKeepsCoreAndSession) {
    connected(ConnectionMode::SystemProxy);
    platform->restore_results.push(std::unexpected(ProxyFailure("flush failed", EndpointStatus::Active)));
    auto stopped = runtime->disconnect();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, RuntimeError::Kind::ProxyRestore);
    EXPECT_EQ(stopped.error().event_kind(), (FailureClass{true, EventKind::ProxyRestoreRequired}));
    EXPECT_THAT(platform->calls(), ElementsAre("restore_system_proxy"));
    const auto event = runtime->snapshot();
    EXPECT_EQ(event.phase, RuntimePhase::recovery_required(
                               ConnectionMode::SystemProxy,
                               "system proxy may still target Corvent; Mihomo was retained: flush failed"));
    EXPECT_EQ(event.endpoint_port, 7899);
    auto guard = runtime->lock_engine();
    EXPECT_TRUE(guard.owns_core());
    EXPECT_TRUE(guard.session());
}

// Inactive means nothing points at our port any more, so the core can be stopped although the
// restore failed. The engine ends up empty and the phase is failed rather than recovery_required,
// but the caller still gets the restore error.
TEST_F(EngineTest, RestoreFailureWithNothingOfOursInEffectStopsTheCore) {
    connected(ConnectionMode::SystemProxy);
    const ProxyFailure failure("registry gone", EndpointStatus::Inactive);
    platform->restore_results.push(std::unexpected(failure));
    auto stopped = runtime->disconnect();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), RuntimeError::proxy_restore(failure));
    EXPECT_THAT(platform->calls(), ElementsAre("restore_system_proxy", "stop_core"));
    EXPECT_EQ(runtime->snapshot().phase, RuntimePhase::failed("System proxy restoration failed"));
    EXPECT_EQ(runtime->snapshot().event_kind, EventKind::ProxyRestoreFailed);
    auto guard = runtime->lock_engine();
    EXPECT_FALSE(guard.holds_anything());
}

// After a restore that failed with nothing of ours in effect, a core that
// also cannot be stopped is still ours: the engine keeps the recovery and
// leaves "recovery_required" published rather than claiming a plain failure.
TEST_F(EngineTest, StuckCoreAfterAnInactiveRestoreFailureStaysARecovery) {
    connected(ConnectionMode::SystemProxy);
    platform->restore_results.push(std::unexpected(ProxyFailure("registry gone", EndpointStatus::Inactive)));
    platform->stop_core_results.push(std::unexpected("access denied"));
    auto stopped = runtime->disconnect();
    ASSERT_FALSE(stopped);
    // The core stop error takes the place of the earlier restore error, because it names what is
    // still held.
    EXPECT_EQ(stopped.error(), RuntimeError::core_stop("access denied"));
    EXPECT_EQ(stopped.error().event_kind().requires_recovery, true);

    const auto event = runtime->snapshot();
    EXPECT_EQ(event.phase,
              RuntimePhase::recovery_required(std::nullopt, "owned Mihomo could not be stopped: access denied"));
    EXPECT_EQ(event.event_kind, EventKind::ProxyRestoreRequired);
    {
        // The inner scope releases the engine lock before the connect that follows.
        auto guard = runtime->lock_engine();
        EXPECT_TRUE(guard.owns_core());
        EXPECT_EQ(guard.recovery(), "owned Mihomo could not be stopped: access denied");
    }
    // Connects stay refused, and shutdown refuses to let the process go.
    EXPECT_EQ(runtime->connect(request(ConnectionMode::SystemProxy)).error().kind,
              RuntimeError::Kind::RecoveryRequired);
    platform->stop_core_results.push(std::unexpected("access denied"));
    EXPECT_FALSE(runtime->shutdown());

    // A later stop with a working core stop clears it.
    ASSERT_TRUE(runtime->disconnect());
    auto guard = runtime->lock_engine();
    EXPECT_FALSE(guard.holds_anything());
}

// Local proxy has neither proxy settings nor a TUN network to put back, so the recovery names no
// mode and the JSON shows null.
TEST_F(EngineTest, CoreStopFailureRecordsARecoveryWithoutMode) {
    connected(ConnectionMode::LocalProxy);
    platform->stop_core_results.push(std::unexpected("access denied"));
    auto stopped = runtime->disconnect();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), RuntimeError::core_stop("access denied"));
    const auto json = runtime->snapshot().to_json();
    EXPECT_TRUE(json["mode"].is_null());
    EXPECT_EQ(json["eventKind"], "proxy_restore_required");
    // Profile, node and port carry over from the event before.
    EXPECT_EQ(json["activeNode"], "HK 01");
    EXPECT_EQ(json["endpointPort"], 7899);
}

// In TUN mode a core that may still be running blocks the network restore, so tun_restore is never
// called here. The core's "timeout" is wrapped in a TUN failure, and the TUN mode stays in the
// recovery so that a later stop knows what is left to do.
TEST_F(EngineTest, TunCoreStopFailureNeedsATunRecovery) {
    connected(ConnectionMode::Tun);
    platform->stop_core_results.push(std::unexpected("timeout"));
    auto stopped = runtime->disconnect();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), RuntimeError::tun_restore(TunFailure{TunFailureKind::RestoreRequired,
                                                                    "TUN 内核停止尚未确认: timeout", true}));
    EXPECT_EQ(runtime->snapshot().phase,
              RuntimePhase::recovery_required(ConnectionMode::Tun, "TUN 内核停止尚未确认: timeout"));
    EXPECT_THAT(platform->calls(), ElementsAre("stop_core"));
}

// Shutdown goes by what is still held, not by whether the stop reported an error: the restore
// fails, but with Inactive the core is stopped and nothing remains.
TEST_F(EngineTest, ShutdownSucceedsWhenAFailedStopLeftNothingBehind) {
    connected(ConnectionMode::SystemProxy);
    platform->restore_results.push(std::unexpected(ProxyFailure("registry gone", EndpointStatus::Inactive)));
    EXPECT_TRUE(runtime->shutdown());
}

// The opposite case: Unknown is handled like Active, the core is retained, and shutdown returns
// the display text of the error.
TEST_F(EngineTest, ShutdownFailsWithTheErrorTextWhileSomethingIsHeld) {
    connected(ConnectionMode::SystemProxy);
    platform->restore_results.push(std::unexpected(ProxyFailure("flush failed", EndpointStatus::Unknown)));
    auto result = runtime->shutdown();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "system proxy restoration failed: flush failed");
}

// disconnect advances the generation by itself; a caller that uses stop directly does so first, as
// here, to supersede older requests. The guard is passed in and stays with the caller, who can
// inspect the engine before and after without another thread getting in between.
TEST_F(EngineTest, CallerCanRunTheStopUnderItsOwnLock) {
    connected(ConnectionMode::LocalProxy);
    runtime->next_generation();
    auto guard = runtime->lock_engine();
    EXPECT_TRUE(guard.holds_anything());
    ASSERT_TRUE(runtime->stop(guard));
    EXPECT_FALSE(guard.holds_anything());
    EXPECT_EQ(runtime->snapshot().message, "Disconnected");
}

}  // namespace
}  // namespace corvent::runtime
