// Connect and disconnect end to end: the client's connection state over the
// stand-in core in the core folder, run as a real child process, and the
// current user's system proxy (under Wine the prefix's real Internet
// Settings).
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
std::string exit_request(const RuntimeAppState& state) {
    // The length 2 counts the two bytes of the body {}, so a different body needs a different
    // length. The port and the bearer secret come from the state that runs the core.
    return "POST /x-standin/exit HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(state.controller_port()) +
           "\r\nAuthorization: Bearer " + state.controller_secret() +
           "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
}

// ---- system proxy -----------------------------------------------------------

class SystemProxyConnection : public EndToEndTest, public ::testing::WithParamInterface<UserSettingsCase> {};

// Runs once for each UserSettingsCase. The registry values read back before the connect serve
// twice: as what the journal's snapshot must hold, and as what disconnect must return to.
TEST_P(SystemProxyConnection, PointsWindowsAtTheCoreAndDisconnectPutsTheUserSettingsBack) {
    use_user_settings(GetParam().settings);
    // A failed ASSERT inside use_user_settings returns only from that helper, so the test has to
    // stop itself here. Going on would compare against a `before` that was never filled.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(start_state());
    // The reference points into the optional held by the fixture. Another start_state() would
    // destroy that object and leave `s` dangling.
    RuntimeAppState& s = *state;

    // No mode asked: the client's default, the system proxy.
    auto connected = s.connect(in_mode(std::nullopt), committed_profile());
    ASSERT_TRUE(connected) << explain(connected.error(), s);
    EXPECT_EQ(connected->phase, RuntimePhase::connected(ConnectionMode::SystemProxy));
    EXPECT_EQ(connected->message, "Connected");
    EXPECT_EQ(connected->active_profile, "e2e");
    EXPECT_EQ(connected->endpoint_port, s.mixed_port());

    expect_windows_points_at(s.mixed_port());
    // The journal names this process and holds the user's values as they were.
    auto journal = winproxy::RecoveryJournal::read(machine.registry());
    // Two layers are checked: the outer result says whether the registry could be read, the inner
    // optional whether a journal is there. Both must hold before the fields are used.
    ASSERT_TRUE(journal) << journal.error().display();
    ASSERT_TRUE(journal->has_value());
    EXPECT_TRUE((*journal)->active);
    EXPECT_TRUE((*journal)->applied);
    EXPECT_EQ((*journal)->owner, machine.processes().current());
    EXPECT_EQ((*journal)->endpoint_server, "127.0.0.1:" + std::to_string(s.mixed_port()));
    // Comparing value by value lets a failure name the one that differs.
    for (const auto name : winproxy::kProxyValueNames) {
        EXPECT_EQ(winproxy::entry_of((*journal)->snapshot, name), winproxy::entry_of(before, name))
            << winproxy::value_name(name);
    }
    // Kept so that the disconnect can be shown to notify again: with 1 call here, the later check
    // needs at least 2.
    const int notified_on_connect = machine.notifier().calls();
    EXPECT_GE(notified_on_connect, 1);

    expect_traffic_reaches_origin(s.mixed_port());

    // The pid is taken and the watch set up while the core still runs, since Windows may reuse a
    // pid once its process has ended.
    const auto pid = core_pid();
    ASSERT_TRUE(pid);
    const WatchedProcess core(*pid);
    ASSERT_TRUE(core.alive());

    auto stopped = s.disconnect();
    ASSERT_TRUE(stopped) << explain(stopped.error(), s);
    EXPECT_EQ(phase_of(*stopped), "disconnected: Disconnected");
    expect_user_settings_back();
    EXPECT_GT(machine.notifier().calls(), notified_on_connect);
    EXPECT_TRUE(core.ends_within(kBound));
    EXPECT_FALSE(s.platform().core_running());
}

// The last argument turns the case name into the test's suffix, as in .../NothingSet, so names
// must be unique and hold only characters GoogleTest accepts.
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
    ASSERT_TRUE(start_state());
    RuntimeAppState& s = *state;

    auto connected = s.connect(in_mode(ConnectionMode::LocalProxy), committed_profile());
    ASSERT_TRUE(connected) << explain(connected.error(), s);
    EXPECT_EQ(connected->phase, RuntimePhase::connected(ConnectionMode::LocalProxy));
    EXPECT_EQ(connected->endpoint_port, s.mixed_port());

    // While connected: the user's values as they were, and no journal.
    expect_user_settings_back();
    // Equal registry values alone would not reveal a change that was announced and then undone; a
    // count of zero does.
    EXPECT_EQ(machine.notifier().calls(), 0);

    expect_traffic_reaches_origin(s.mixed_port());

    const auto pid = core_pid();
    ASSERT_TRUE(pid);
    const WatchedProcess core(*pid);

    auto stopped = s.disconnect();
    ASSERT_TRUE(stopped) << explain(stopped.error(), s);
    EXPECT_EQ(phase_of(*stopped), "disconnected: Disconnected");
    expect_user_settings_back();
    EXPECT_EQ(machine.notifier().calls(), 0);
    EXPECT_TRUE(core.ends_within(kBound));
}

// ---- a core that exits by itself --------------------------------------------

struct CoreExitCase {
    // Doubles as the test name suffix.
    const char* name;
    ConnectionMode mode;
    // Expected both as the reason inside the failed phase and as the event's message.
    const char* teardown_message;

    // GoogleTest finds this by argument-dependent lookup; without it, it would print the struct as
    // raw bytes.
    friend void PrintTo(const CoreExitCase& c, std::ostream* out) { *out << c.name; }
};

class CoreExit : public EndToEndTest, public ::testing::WithParamInterface<CoreExitCase> {};

TEST_P(CoreExit, SupervisionTearsDownRestoresAndAllowsTheNextConnect) {
    use_user_settings(manual_proxy());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(start_state());
    RuntimeAppState& s = *state;
    auto connected = s.connect(in_mode(GetParam().mode), committed_profile());
    ASSERT_TRUE(connected) << explain(connected.error(), s);
    const auto pid = core_pid();
    ASSERT_TRUE(pid);
    const WatchedProcess core(*pid);
    // Started before the core is told to exit, because the teardown awaited below is the
    // supervision's work and no disconnect is called.
    s.spawn_supervision();

    const std::string answer = standin::testing::raw_exchange(s.controller_port(), exit_request(s), 20s);
    // The 204 shows that the core took the request, so a timeout in the next step points at the
    // client's reaction.
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 204")) << answer;
    ASSERT_TRUE(eventually([&] { return !s.engine().snapshot().phase.is(RuntimePhase::Kind::Connected); }))
        << phase_of(s.engine().snapshot());

    // One snapshot serves all the checks, so they describe the same event.
    const auto event = s.engine().snapshot();
    EXPECT_EQ(event.phase, RuntimePhase::failed(GetParam().teardown_message));
    EXPECT_EQ(event.message, GetParam().teardown_message);
    EXPECT_EQ(event.event_kind, EventKind::OperationFailed);
    EXPECT_EQ(event.active_profile, std::nullopt);
    EXPECT_EQ(event.endpoint_port, std::nullopt);
    // For SystemProxy this proves a restore; for LocalProxy, that the teardown left the user's
    // values alone.
    expect_user_settings_back();
    EXPECT_TRUE(core.ends_within(kBound));
    EXPECT_FALSE(s.platform().core_running());

    // Nothing is left pending: the next connect and disconnect work as usual.
    auto again = s.connect(in_mode(GetParam().mode), committed_profile());
    // The same state object is used again without a new start_state(), so anything the failed
    // connection left in it would show here.
    ASSERT_TRUE(again) << explain(again.error(), s);
    EXPECT_EQ(again->phase, RuntimePhase::connected(GetParam().mode));
    auto stopped = s.disconnect();
    ASSERT_TRUE(stopped) << explain(stopped.error(), s);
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
