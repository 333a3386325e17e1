// The desktop platform on its own: who handles each operation (this process,
// the helper service, or nobody in isolated validation).
#include "corvent/client_runtime/desktop_platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corvent/base/uuid.hpp"
#include "corvent/client_runtime/port_scan.hpp"
#include "corvent/profile/runtime_profile.hpp"
#include "runtime_test_support.hpp"

namespace corvent::client_runtime {
namespace {

using ::testing::ElementsAre;
using runtime::EndpointStatus;
using runtime::EventKind;
using runtime::ProxyFailure;

// Calls the operations of a DesktopPlatform and compares their results with what the doubles for
// registry, TUN session and helper recorded. make() builds the platform from newly reserved ports,
// the fixture core and the chosen parts, and leaves the ports, the helper double and two atomics
// shared with the helper link in members. A test therefore calls make() first, then may flip
// `owns` or queue helper results before the operation it checks. runtime_profile() reads the ports
// that make() stored, so it too has to come after it.
class DesktopPlatformTest : public ::testing::Test {
protected:
    // A platform over the fixture's core; `proxy`/`tun` off for isolated
    // validation, `with_helper` adds the helper double.
    std::unique_ptr<DesktopPlatform> make(bool proxy, bool tun, bool with_helper) {
        auto ports = reserve_isolated_ports();
        EXPECT_TRUE(ports);
        mixed = ports->mixed;
        controller = ports->controller;
        // The same secret and ports go into these settings and into runtime_profile(), so the core
        // is addressed where its profile makes it listen. Both port members must be set before
        // this line.
        LocalCoreSettings core{mihomo::CoreLaunchSpec(core_fixture_dir() / "mihomo.exe", dir / "work"), secret,
                               std::chrono::seconds(30), mixed, controller, seams.seams().launcher};
        std::optional<HelperLink> link;
        if (with_helper) {
            // The fixture keeps its own reference, so a test can script results and read recorded
            // calls while the platform uses the link.
            helper = std::make_shared<testing::FakeHelper>();
            helper->service_mixed_port = 24000;
            link = HelperLink::over(helper, core_fixture_dir());
            // Both cells are shared with the link: a store to `owns` changes what the platform
            // sees, and `port_cell` shows the port it publishes.
            owns = link->helper_owns_connection;
            port_cell = link->helper_mixed_port;
        }
        // A null proxy or TUN part, or an empty link, is how the platform learns that it has no
        // such part.
        return std::make_unique<DesktopPlatform>(std::move(core), proxy ? seams.seams().system_proxy : nullptr,
                                                 tun ? seams.tun : nullptr, link);
    }

    // A failed rewrite gives an empty string and no test failure here, so callers have to check
    // the result of start_core.
    std::string runtime_profile() const {
        auto rendered = profile::rewrite_runtime_profile({secret, mixed, controller, runtime::ConnectionMode::LocalProxy},
                                                         kStandinProfile);
        return rendered ? *rendered : std::string();
    }

    // Holds the core's work folder. Tests keep the platform in a local variable, so it is gone
    // before this directory is removed.
    corvent::testing::TempDir dir;
    TestSeams seams;
    std::string secret = uuid::new_v4();
    std::uint16_t mixed = 0;
    std::uint16_t controller = 0;
    std::shared_ptr<testing::FakeHelper> helper;
    // Null until make() runs with a helper, hence the check before the store in the TUN table
    // test.
    std::shared_ptr<std::atomic<bool>> owns;
    std::shared_ptr<std::atomic<std::uint16_t>> port_cell;
};

TEST_F(DesktopPlatformTest, IsolatedValidationRefusesEverySystemProxyOperation) {
    auto platform = make(false, false, false);
    const auto refusal = [](std::string_view text) {
        return ProxyFailure(std::string(text), EndpointStatus::Inactive, EventKind::ProxyApplyRolledBack);
    };
    // The endpoint is a valid loopback one, so the refusal comes from the missing proxy part and
    // not from the argument.
    EXPECT_EQ(platform->apply_system_proxy(winproxy::ProxyEndpoint::loopback(mixed)).error(),
              refusal("OS proxy writes are forbidden in isolated validation"));
    EXPECT_EQ(platform->verify_system_proxy().error(), refusal("isolated validation does not own the OS proxy"));
    EXPECT_EQ(platform->restore_system_proxy().error(), refusal("OS proxy recovery is forbidden in isolated validation"));
    // An empty record shows that the three refusals happen before the user's settings are read or
    // written.
    EXPECT_TRUE(seams.machine->registry.calls().empty());
    // Without a TUN part every TUN step succeeds without action.
    EXPECT_TRUE(platform->tun_prepare());
    EXPECT_TRUE(platform->tun_preflight());
    EXPECT_TRUE(platform->tun_verify());
    EXPECT_TRUE(platform->tun_restore());
}

// Runs the same four steps for three set-ups. With the helper owning the connection, the local
// list stays empty and the helper sees a single "recover": prepare, preflight and verify succeed
// without a call, and restore becomes the recovery.
TEST_F(DesktopPlatformTest, TunStepsGoToTheLocalSessionUnlessTheHelperOwnsTheConnection) {
    const struct {
        const char* name;
        bool with_helper;
        bool helper_owns;
        std::vector<std::string> local;
        std::vector<std::string> helper;
    } cases[] = {
        {"no helper link", false, false, {"prepare", "preflight", "verify", "restore"}, {}},
        {"helper not owning", true, false, {"prepare", "preflight", "verify", "restore"}, {}},
        {"helper owning", true, true, {}, {"recover"}},
    };
    for (const auto& c : cases) {
        // The TUN double lives as long as the fixture, so its record must be emptied or the
        // previous case's steps would be counted again.
        seams.tun->clear_calls();
        auto platform = make(true, true, c.with_helper);
        if (owns) owns->store(c.helper_owns);
        EXPECT_TRUE(platform->tun_prepare()) << c.name;
        EXPECT_TRUE(platform->tun_preflight()) << c.name;
        EXPECT_TRUE(platform->tun_verify()) << c.name;
        EXPECT_TRUE(platform->tun_restore()) << c.name;
        EXPECT_EQ(seams.tun->calls(), c.local) << c.name;
        EXPECT_EQ(helper ? helper->calls() : std::vector<std::string>{}, c.helper) << c.name;
        // Dropping the double and the flag keeps a case from reading those of the case before it;
        // a null helper is taken as no calls.
        helper.reset();
        owns.reset();
    }
}

TEST_F(DesktopPlatformTest, AFailedHelperRecoverNeedsATunRecovery) {
    auto platform = make(true, true, true);
    owns->store(true);
    // The queued text must come back unchanged inside the TunFailure, whose kind then decides the
    // event reported.
    helper->recover_results.push(std::unexpected(std::string("the helper service did not become ready in time")));
    auto restored = platform->tun_restore();
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), (runtime::TunFailure{runtime::TunFailureKind::RestoreRequired,
                                                     "the helper service did not become ready in time", true}));
    EXPECT_EQ(restored.error().event_kind(), EventKind::TunRestoreRequired);
}

TEST_F(DesktopPlatformTest, ACoreStartedThroughTheHelperIsAddressedThereUntilItStops) {
    auto platform = make(true, true, true);
    owns->store(true);
    ASSERT_TRUE(platform->start_core("profile text"));
    EXPECT_TRUE(platform->core_started_through_helper());
    EXPECT_EQ(port_cell->load(), 24000);
    EXPECT_EQ(helper->started_profiles(), std::vector<std::string>{"profile text"});

    // The shared flag changes; the running core is still the helper's.
    owns->store(false);
    // The scripted false can reach core_running() only through the helper, and "tun_active" in the
    // final call list confirms that it was asked although `owns` is now false.
    helper->tun_active_results.push(false);
    EXPECT_FALSE(platform->core_running());
    helper->stop_results.push(std::unexpected(std::string("helper refused: Busy")));
    // A refused stop must leave the core marked as the helper's and the port at 24000. Otherwise
    // the next stop would not go to the helper, and a running core would be lost track of.
    EXPECT_EQ(platform->stop_core().error(), "helper refused: Busy");
    EXPECT_TRUE(platform->core_started_through_helper());
    EXPECT_EQ(port_cell->load(), 24000);
    // Nothing is queued for this second stop, so the double's own success applies, and now the
    // mark and the port are cleared.
    ASSERT_TRUE(platform->stop_core());
    EXPECT_FALSE(platform->core_started_through_helper());
    EXPECT_EQ(port_cell->load(), 0);
    EXPECT_THAT(helper->calls(), ElementsAre("start_tun", "tun_active", "stop", "stop"));
}

TEST_F(DesktopPlatformTest, WithoutTheHelperOwningTheCoreRunsAsAChildProcess) {
    auto platform = make(true, true, true);
    // `owns` is left as the link created it. Unlike the helper double, which takes any text, a
    // real child process needs a rendered profile with matching ports and secret.
    auto started = platform->start_core(runtime_profile());
    ASSERT_TRUE(started) << started.error();
    EXPECT_FALSE(platform->core_started_through_helper());
    EXPECT_TRUE(platform->core_running());
    ASSERT_TRUE(platform->stop_core());
    EXPECT_FALSE(platform->core_running());
    // A second stop finds nothing to stop, which is no failure.
    EXPECT_TRUE(platform->stop_core());
    // A helper link is present, yet starting, asking and stopping twice must not touch it.
    EXPECT_TRUE(helper->calls().empty());
}

TEST_F(DesktopPlatformTest, SystemProxyOperationsReachTheUsersSettings) {
    auto platform = make(true, false, false);
    auto applied = platform->apply_system_proxy(winproxy::ProxyEndpoint::loopback(mixed));
    ASSERT_TRUE(applied) << applied.error().debug_form();
    EXPECT_EQ(platform->verify_system_proxy(), true);
    EXPECT_EQ(platform->restore_system_proxy(), runtime::ProxyRestoreOutcome::Restored);
    // The first restore used up the saved settings, so a repeat has nothing left to put back and
    // reports that as a normal outcome.
    EXPECT_EQ(platform->restore_system_proxy(), runtime::ProxyRestoreOutcome::NothingToRestore);
    // After the restore the check still works and answers false, which is different from the error
    // given in isolated validation.
    EXPECT_EQ(platform->verify_system_proxy(), false);
}

}  // namespace
}  // namespace corvent::client_runtime
