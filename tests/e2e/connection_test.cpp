// Connect and disconnect end to end: the engine over the client's platform,
// the stand-in core as a real child process, and the current user's system
// proxy (under Wine the prefix's real Internet Settings).
#include <gtest/gtest.h>

#include "e2e_fixture.hpp"
#include "process_watch.hpp"
#include "user_settings_cases.hpp"

namespace corvent::e2e {
namespace {

using runtime::ConnectionMode;
using runtime::EventKind;
using runtime::RuntimePhase;

// The stand-in's test route that makes the core exit on its own.
std::string exit_request(const TestClient& client) {
    return "POST /x-standin/exit HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(client.controller_port()) +
           "\r\nAuthorization: Bearer " + client.controller_secret() +
           "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
}

// ---- system proxy -----------------------------------------------------------

class SystemProxyConnection : public EndToEndTest, public ::testing::WithParamInterface<UserSettingsCase> {};

TEST_P(SystemProxyConnection, PointsWindowsAtTheCoreAndDisconnectPutsTheUserSettingsBack) {
    use_user_settings(GetParam().settings);
    ASSERT_FALSE(HasFatalFailure());
    TestClient& c = make_client();

    auto connected = c.connect(ConnectionMode::SystemProxy, kCommittedProfile);
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ(connected->phase, RuntimePhase::connected(ConnectionMode::SystemProxy));
    EXPECT_EQ(connected->message, "Connected");
    EXPECT_EQ(connected->active_profile, "e2e");
    EXPECT_EQ(connected->endpoint_port, c.mixed_port());

    expect_windows_points_at(c.mixed_port());
    // The journal names this process and holds the user's values as they were.
    auto journal = winproxy::RecoveryJournal::read(machine.registry());
    ASSERT_TRUE(journal) << journal.error().display();
    ASSERT_TRUE(journal->has_value());
    EXPECT_TRUE((*journal)->active);
    EXPECT_TRUE((*journal)->applied);
    EXPECT_EQ((*journal)->owner, machine.processes().current());
    EXPECT_EQ((*journal)->endpoint_server, "127.0.0.1:" + std::to_string(c.mixed_port()));
    for (const auto name : winproxy::kProxyValueNames) {
        EXPECT_EQ(winproxy::entry_of((*journal)->snapshot, name), winproxy::entry_of(before, name))
            << winproxy::value_name(name);
    }
    const int notified_on_connect = machine.notifier().calls();
    EXPECT_GE(notified_on_connect, 1);

    expect_traffic_reaches_origin(c.mixed_port());

    const auto pid = c.platform().last_core_pid();
    ASSERT_TRUE(pid);
    const WatchedProcess core(*pid);
    ASSERT_TRUE(core.alive());

    auto stopped = c.disconnect();
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(phase_of(c.engine().snapshot()), "disconnected: Disconnected");
    expect_user_settings_back();
    EXPECT_GT(machine.notifier().calls(), notified_on_connect);
    EXPECT_TRUE(core.ends_within(kBound));
    EXPECT_FALSE(c.platform().core_running());
}

INSTANTIATE_TEST_SUITE_P(UserSettings, SystemProxyConnection,
                         ::testing::Values(UserSettingsCase{"NothingSet", nothing_set()},
                                           UserSettingsCase{"ManualProxy", manual_proxy()},
                                           UserSettingsCase{"PacScriptAndOddEncodings",
                                                            pac_script_and_odd_encodings()}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- local proxy ------------------------------------------------------------

TEST_F(EndToEndTest, LocalProxyCarriesTrafficAndNeverTouchesTheSystemProxy) {
    use_user_settings(manual_proxy());
    ASSERT_FALSE(HasFatalFailure());
    TestClient& c = make_client();

    auto connected = c.connect(ConnectionMode::LocalProxy, kCommittedProfile);
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ(connected->phase, RuntimePhase::connected(ConnectionMode::LocalProxy));
    EXPECT_EQ(connected->endpoint_port, c.mixed_port());

    // While connected: the user's values as they were, and no journal.
    expect_user_settings_back();
    EXPECT_EQ(machine.notifier().calls(), 0);

    expect_traffic_reaches_origin(c.mixed_port());

    const auto pid = c.platform().last_core_pid();
    ASSERT_TRUE(pid);
    const WatchedProcess core(*pid);

    auto stopped = c.disconnect();
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(phase_of(c.engine().snapshot()), "disconnected: Disconnected");
    expect_user_settings_back();
    EXPECT_EQ(machine.notifier().calls(), 0);
    EXPECT_TRUE(core.ends_within(kBound));
}

// ---- a core that exits by itself --------------------------------------------

struct CoreExitCase {
    const char* name;
    ConnectionMode mode;
    const char* teardown_message;

    friend void PrintTo(const CoreExitCase& c, std::ostream* out) { *out << c.name; }
};

class CoreExit : public EndToEndTest, public ::testing::WithParamInterface<CoreExitCase> {};

TEST_P(CoreExit, SupervisionTearsDownRestoresAndAllowsTheNextConnect) {
    use_user_settings(manual_proxy());
    ASSERT_FALSE(HasFatalFailure());
    TestClient& c = make_client();
    auto connected = c.connect(GetParam().mode, kCommittedProfile);
    ASSERT_TRUE(connected) << connected.error();
    const auto pid = c.platform().last_core_pid();
    ASSERT_TRUE(pid);
    const WatchedProcess core(*pid);
    start_supervision();

    const std::string answer = standin::testing::raw_exchange(c.controller_port(), exit_request(c), 20s);
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 204")) << answer;
    ASSERT_TRUE(eventually([&] { return !c.engine().snapshot().phase.is(RuntimePhase::Kind::Connected); }))
        << phase_of(c.engine().snapshot());

    const auto event = c.engine().snapshot();
    EXPECT_EQ(event.phase, RuntimePhase::failed(GetParam().teardown_message));
    EXPECT_EQ(event.message, GetParam().teardown_message);
    EXPECT_EQ(event.event_kind, EventKind::OperationFailed);
    EXPECT_EQ(event.active_profile, std::nullopt);
    EXPECT_EQ(event.endpoint_port, std::nullopt);
    expect_user_settings_back();
    EXPECT_TRUE(core.ends_within(kBound));
    EXPECT_FALSE(c.platform().core_running());

    // Nothing is left pending: the next connect and disconnect work as usual.
    auto again = c.connect(GetParam().mode, kCommittedProfile);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->phase, RuntimePhase::connected(GetParam().mode));
    auto stopped = c.disconnect();
    ASSERT_TRUE(stopped) << stopped.error();
    expect_user_settings_back();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CoreExit,
    ::testing::Values(CoreExitCase{"SystemProxy", ConnectionMode::SystemProxy,
                                   "Mihomo exited unexpectedly; Corvent disconnected and restored the system proxy"},
                      CoreExitCase{"LocalProxy", ConnectionMode::LocalProxy,
                                   "Mihomo exited unexpectedly; verifying traffic interception teardown"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvent::e2e
