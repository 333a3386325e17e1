/*
 * Drives CoreBackend through start, stop, recover and self-update against the scripted platform,
 * and checks the answer, the state that follows and the files left behind. Failures are scripted
 * by pushing results onto the platform's queues before the call that consumes them. Since the
 * platform starts no core, the tests put config.yaml in place by hand wherever its removal or
 * survival matters. Two tests assemble CoreBackendParts themselves because make() fixes the values
 * they need to vary.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend_fixture.hpp"

namespace corvent::helper::testing {
namespace {

using runtime::TunFailure;
using runtime::TunFailureKind;
using Calls = std::vector<std::string>;

const Calls kConnectCalls = {"tun_prepare", "start_core", "tun_preflight"};

using CoreBackendWithFakeEngine = FakeEngineBackend;

TEST_F(CoreBackendWithFakeEngine, StartsTheServiceProfileAndStopsBackToIdle) {
    auto& backend = make();
    ASSERT_TRUE(backend.start_tun(kClientProfile));
    EXPECT_EQ(backend.state(), ServiceState::TunActive);
    EXPECT_TRUE(backend.tun_active());
    EXPECT_EQ(backend.endpoint(), std::optional<std::uint16_t>(28001));
    EXPECT_TRUE(backend.controller().has_value());

    const auto profiles = platform_->started_profiles();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_NE(profiles[0].find("mixed-port: 28001"), std::string::npos) << profiles[0];
    EXPECT_NE(profiles[0].find("127.0.0.1:28002"), std::string::npos) << profiles[0];
    EXPECT_NE(profiles[0].find("0b6a3f7e-2c1d-4e5f-8a9b-0c1d2e3f4a5b"), std::string::npos);
    EXPECT_NE(profiles[0].find("device: quendara-TUN"), std::string::npos);
    EXPECT_EQ(profiles[0].find("0.0.0.0:9090"), std::string::npos);

    // Written after the start so that its absence after stop() proves a deletion.
    leave_profile();  // what the core was started from
    ASSERT_TRUE(backend.stop());
    EXPECT_EQ(backend.state(), ServiceState::Idle);
    EXPECT_FALSE(backend.endpoint());
    EXPECT_EQ(backend.controller().error(), ErrorCode::NotReady);
    EXPECT_FALSE(std::filesystem::exists(profile_path()));
    // The log is for failed starts, so a session that went well leaves none.
    EXPECT_FALSE(std::filesystem::exists(log_path()));
}

// The refused inputs are a list, a bare scalar, a profile with a script, one with a provider
// reading a local file, and one without DNS. The first two are not mappings at all, while the next
// two are the valid client profile plus one forbidden section.
TEST_F(CoreBackendWithFakeEngine, RefusesProfilesItCannotRunWithoutLogging) {
    const std::vector<std::string> profiles = {
        "- not\n- a mapping\n",
        "just text",
        kClientProfile + "script: {code: 'def main(ctx, md): return \"DIRECT\"'}\n",
        kClientProfile + "rule-providers: {local: {type: file, path: /etc/passwd, behavior: domain}}\n",
        "proxies: []\n",  // no DNS for TUN
    };
    auto& backend = make();
    for (const auto& profile : profiles) {
        EXPECT_EQ(backend.start_tun(profile).error(), ErrorCode::InvalidProfile) << profile;
    }
    // The refusal comes before any engine call, which is why there is nothing to undo, nothing to
    // log, and the same back end can serve the whole list.
    EXPECT_TRUE(platform_->calls().empty());
    EXPECT_FALSE(std::filesystem::exists(log_path()));
    EXPECT_EQ(backend.state(), ServiceState::Idle);
}

TEST_F(CoreBackendWithFakeEngine, RefusesToStartOverARunningConnection) {
    auto& backend = make();
    ASSERT_TRUE(backend.start_tun(kClientProfile));
    // Forgets the calls of the first start, so the loop below sees only what the refused one
    // caused.
    platform_->clear_calls();
    EXPECT_EQ(backend.start_tun(kClientProfile).error(), ErrorCode::Busy);
    EXPECT_TRUE(backend.tun_active());
    for (const auto& call : platform_->calls()) EXPECT_NE(call, "stop_core");
    // This one profile belongs to the first start; had the second reached the core, there would be
    // two.
    EXPECT_EQ(platform_->started_profiles().size(), 1u);
}

// A recovery text handed in at build time puts the back end into RecoveryRequired before any call.
// Starts are refused until recover() succeeds, and after that the same back end can connect
// normally.
TEST_F(CoreBackendWithFakeEngine, AnEarlierSessionNeedingRecoveryBlocksStartsUntilRecovered) {
    auto& backend = make("TUN 会话尚未安全恢复");
    EXPECT_EQ(backend.state(), ServiceState::RecoveryRequired);
    // Refused before the profile is looked at.
    EXPECT_EQ(backend.start_tun("not a profile").error(), ErrorCode::RecoveryRequired);
    // The valid profile is refused as well, so the answer comes from the pending recovery and not
    // from the profile.
    EXPECT_EQ(backend.start_tun(kClientProfile).error(), ErrorCode::RecoveryRequired);
    EXPECT_TRUE(platform_->started_profiles().empty());

    leave_profile();
    ASSERT_TRUE(backend.recover());
    EXPECT_EQ(backend.state(), ServiceState::Idle);
    EXPECT_FALSE(std::filesystem::exists(profile_path()));
    EXPECT_TRUE(backend.start_tun(kClientProfile));
}

TEST_F(CoreBackendWithFakeEngine, RecoverOnAnIdleBackEndRemovesALeftoverProfile) {
    auto& backend = make();
    // Has to come after make(), because building already removes a leftover profile and recover()
    // would find nothing to delete.
    leave_profile();
    ASSERT_TRUE(backend.recover());
    EXPECT_EQ(backend.state(), ServiceState::Idle);
    EXPECT_FALSE(std::filesystem::exists(profile_path()));
}

TEST_F(CoreBackendWithFakeEngine, BuildingRemovesAProfileAnEarlierRunLeft) {
    leave_profile();
    make();
    EXPECT_FALSE(std::filesystem::exists(profile_path()));
}

// When TUN cannot be restored, stop() must not act as if the session were over: the profile stays
// on disk and the state asks for recovery.
TEST_F(CoreBackendWithFakeEngine, AFailedStopKeepsTheProfileAndAsksForRecovery) {
    auto& backend = make();
    ASSERT_TRUE(backend.start_tun(kClientProfile));
    leave_profile();
    // Queued after the start has succeeded, so it is the restore during stop() that takes it.
    platform_->tun_restore_results.push(std::unexpected(TunFailure{TunFailureKind::RestoreRequired, "kept", true}));
    EXPECT_EQ(backend.stop().error(), ErrorCode::RecoveryRequired);
    EXPECT_TRUE(std::filesystem::exists(profile_path()));
    EXPECT_EQ(backend.state(), ServiceState::RecoveryRequired);
}

// Each way a connect fails in the platform, and what the pipe hears.
TEST_F(CoreBackendWithFakeEngine, StartFailuresAnswerTheirCodeLogOneLineAndDropTheProfile) {
    struct Case {
        std::string name;
        std::function<void(runtime::testing::FakePlatform&)> script;
        ErrorCode code;
        ServiceState after;
        std::string logged;
    };
    using Platform = runtime::testing::FakePlatform;
    const std::vector<Case> cases = {
        {"conflict",
         [](Platform& p) {
             p.tun_prepare_results.push(std::unexpected(TunFailure{TunFailureKind::Conflict, "wg0", false}));
         },
         ErrorCode::Conflict, ServiceState::Idle, "TunPreflight(TunFailure { kind: Conflict"},
        {"preparation needing recovery",
         [](Platform& p) {
             p.tun_prepare_results.push(
                 std::unexpected(TunFailure{TunFailureKind::RestoreRequired, "journal", true}));
         },
         ErrorCode::RecoveryRequired, ServiceState::RecoveryRequired, "requires_recovery: true"},
        {"core not ready",
         [](Platform& p) { p.start_core_results.push(std::unexpected(std::string("Mihomo readiness timed out"))); },
         ErrorCode::NotReady, ServiceState::Idle, "CoreStart(\"Mihomo readiness timed out\")"},
        {"adapter not ready",
         [](Platform& p) {
             p.tun_preflight_results.push(std::unexpected(TunFailure{TunFailureKind::NotReady, "late", false}));
         },
         ErrorCode::NotReady, ServiceState::Idle, "TunNotReady(TunFailure { kind: NotReady"},
    };
    // Each case gets its own platform, log and back end, so the expected counts apply to one
    // failure at a time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to happen before make(), which hands the current platform_ to the back end. A fresh
        // one also drops results and calls left from the previous case.
        platform_ = std::make_shared<runtime::testing::FakePlatform>();
        std::filesystem::remove(log_path());
        c.script(*platform_);
        auto& backend = make();
        leave_profile();
        EXPECT_EQ(backend.start_tun(kClientProfile).error(), c.code);
        EXPECT_EQ(backend.state(), c.after);
        // The profile goes even in the case that ends in RecoveryRequired, unlike after a failed
        // stop.
        EXPECT_FALSE(std::filesystem::exists(profile_path()));
        const std::string log = read_text(log_path());
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find(" start_tun failed after "), std::string::npos) << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        // Neither the node password nor the start of the controller secret may appear, although
        // the profile given to start_tun holds the first and the back end's settings the second.
        EXPECT_EQ(log.find(kNodePassword), std::string::npos) << log;
        EXPECT_EQ(log.find("0b6a3f7e"), std::string::npos) << log;
    }
}

// Success passes the serial through and sets the updated flag. Io becomes Internal and Refused
// becomes UpdateRejected, both with the flag left clear, so the service carries on and may still
// start a connection.
TEST_F(CoreBackendWithFakeEngine, SelfUpdateAnswersItsSerialOrItsFailureCode) {
    struct Case {
        std::expected<std::uint64_t, SelfUpdateFailure> result;
        std::expected<std::uint64_t, ErrorCode> answer;
        bool flagged;
    };
    const std::vector<Case> cases = {
        {std::uint64_t{7}, std::uint64_t{7}, true},
        {std::unexpected(SelfUpdateFailure::Io), std::unexpected(ErrorCode::Internal), false},
        {std::unexpected(SelfUpdateFailure::Refused), std::unexpected(ErrorCode::UpdateRejected), false},
    };
    for (const auto& c : cases) {
        // The flag belongs to the fixture and is shared by the back ends of all cases, so a value
        // left set would block the start in a later case.
        updated_ = false;
        update_result_ = c.result;
        auto& backend = make();
        EXPECT_EQ(backend.self_update(), c.answer);
        EXPECT_EQ(updated_.load(), c.flagged);
        // A service about to stop for its new files starts nothing more.
        const auto started = backend.start_tun(kClientProfile);
        EXPECT_EQ(started.has_value(), !c.flagged);
        if (c.flagged) {
            EXPECT_EQ(started.error(), ErrorCode::Busy);
        }
        // After a successful update nothing was started, and stop() must still succeed.
        ASSERT_TRUE(backend.stop());
    }
}

// Built by hand because the self-update set up by make() ignores its target, while here the target
// itself is checked. It must arrive with the same data folder, client path and brand that were
// given to build().
TEST_F(CoreBackendWithFakeEngine, SelfUpdateGetsTheDataFolderClientAndBrand) {
    SelfUpdateTarget seen;
    CoreBackendParts parts;
    parts.platform = platform_;
    parts.profile = ProfileSettings{"secret-text", 1, 2};
    parts.runtime_profile_path = profile_path();
    parts.update_target = SelfUpdateTarget{"C:\\ProgramData\\quendara\\helper", "C:\\client\\tolvane.exe", "quendara"};
    parts.self_update = [&](const SelfUpdateTarget& target) -> std::expected<std::uint64_t, SelfUpdateFailure> {
        seen = target;
        return 1;
    };
    auto built = CoreBackend::build(std::move(parts));
    ASSERT_TRUE(built);
    ASSERT_TRUE((*built)->self_update());
    EXPECT_EQ(seen.data_dir, std::filesystem::path("C:\\ProgramData\\quendara\\helper"));
    EXPECT_EQ(seen.client_exe, std::filesystem::path("C:\\client\\tolvane.exe"));
    EXPECT_EQ(seen.brand, "quendara");
}

// The ports 1 and 2 are accepted by the build in the test above, so it is the line break in the
// secret that is refused.
TEST_F(CoreBackendWithFakeEngine, ARefusedControllerSecretFailsTheBuild) {
    CoreBackendParts parts;
    parts.platform = platform_;
    parts.profile = ProfileSettings{"line\r\nbreak", 1, 2};
    parts.runtime_profile_path = profile_path();
    auto built = CoreBackend::build(std::move(parts));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().display(), "invalid controller settings");
}

TEST_F(CoreBackendWithFakeEngine, ASupervisionTickNoticesADeadCore) {
    auto& backend = make();
    ASSERT_TRUE(backend.start_tun(kClientProfile));
    // Nothing is called between queueing this answer and asking for the state, so the very next
    // state() has to notice that the core is gone.
    platform_->core_running_results.push(false);
    EXPECT_NE(backend.state(), ServiceState::TunActive);
    EXPECT_FALSE(backend.tun_active());
}

}  // namespace
}  // namespace corvent::helper::testing
