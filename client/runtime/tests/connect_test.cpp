// Connect in isolated validation against the stand-in core: the mode rules,
// the node preflight with its fallback, the saved choices restored after
// "connected", and a disconnect that arrives while a connect runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "corvent/client_runtime/node_preflight.hpp"
#include "corvent/testing/process_alive.hpp"
#include "delay_test_support.hpp"
#include "runtime_test_support.hpp"

namespace corvent::client_runtime {
namespace {

using runtime::ConnectionMode;
using runtime::EventKind;
using runtime::RuntimePhase;

class ConnectTest : public IsolatedStateTest {
protected:
    // Sends a request with neither mode nor node, so the tests differ only in the profile and in
    // what they saved beforehand.
    std::expected<runtime::RuntimeEvent, ConnectionError> connect(std::string_view profile = kStandinProfile) {
        return state->connect(ConnectRequest{}, standin_profile(profile));
    }
};

TEST(ConnectRequestDecoding, ReadsTheModeAndIgnoresUnknownKeys) {
    const struct {
        const char* text;  // nullptr: no argument
        std::optional<ConnectionMode> mode;
        std::optional<std::string> node;
        // Unset: decoding must succeed. Set but empty: it must fail, and the wording is not
        // checked.
        std::optional<std::string> error;
    } cases[] = {
        {nullptr, std::nullopt, std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt, std::nullopt},
        {"{}", std::nullopt, std::nullopt, std::nullopt},
        {R"({"mode":"tun","nodeName":"hk-1","extra":[1]})", ConnectionMode::Tun, "hk-1", std::nullopt},
        {R"({"mode":"local_proxy"})", ConnectionMode::LocalProxy, std::nullopt, std::nullopt},
        {R"({"mode":"system_proxy"})", ConnectionMode::SystemProxy, std::nullopt, std::nullopt},
        {R"({"mode":"Tun"})", std::nullopt, std::nullopt,
         "unknown variant `Tun`, expected one of `system_proxy`, `tun`, `local_proxy`"},
        {R"({"mode":1})", std::nullopt, std::nullopt, "invalid type for \"mode\": expected a connection mode"},
        {R"({"nodeName":7})", std::nullopt, std::nullopt, std::string()},
        {R"(["tun"])", std::nullopt, std::nullopt, "connect request must be an object"},
    };
    for (const auto& c : cases) {
        std::optional<json::Json> value;
        if (c.text) value = json::Json::parse(c.text);
        // An absent argument arrives as a null pointer and the text "null" as a pointer to a JSON
        // null; both must decode to an empty request.
        auto decoded = ConnectRequest::from_json(value ? &*value : nullptr);
        if (c.error) {
            ASSERT_FALSE(decoded) << c.text;
            if (!c.error->empty()) {
                EXPECT_EQ(decoded.error(), *c.error) << c.text;
            }
            continue;
        }
        ASSERT_TRUE(decoded) << (c.text ? c.text : "absent") << ": " << decoded.error();
        EXPECT_EQ(decoded->mode, c.mode) << c.text;
        EXPECT_EQ(decoded->node_name, c.node) << c.text;
    }
}

TEST_F(ConnectTest, IsolatedValidationRunsTheLocalProxyOnly) {
    const struct {
        std::optional<ConnectionMode> requested;
        bool connects;
    } cases[] = {
        {std::nullopt, true},
        {ConnectionMode::LocalProxy, true},
        {ConnectionMode::Tun, false},
        {ConnectionMode::SystemProxy, false},
    };
    for (const auto& c : cases) {
        // A refused mode must leave the generation alone, which shows that it is turned down
        // before the engine begins an operation.
        const auto generation = state->engine().current_generation();
        auto connected = state->connect(ConnectRequest{c.requested, std::nullopt}, standin_profile());
        if (!c.connects) {
            ASSERT_FALSE(connected);
            EXPECT_EQ(connected.error(), (ConnectionError{EventKind::OperationFailed, false}));
            EXPECT_EQ(state->engine().current_generation(), generation);
            continue;
        }
        ASSERT_TRUE(connected) << connected.error().to_json().dump();
        // The first row asks for no mode and gets the same phase as the explicit local proxy.
        EXPECT_EQ(connected->phase, RuntimePhase::connected(ConnectionMode::LocalProxy));
        EXPECT_EQ(connected->endpoint_port, state->mixed_port());
        EXPECT_EQ(connected->active_profile, "Halvera");
        EXPECT_EQ(state->desired_mode(), ConnectionMode::LocalProxy);
        EXPECT_TRUE(state->delay_gate().is_open());
        EXPECT_TRUE(state->is_running_profile(std::string(kStandinProfile)));
        auto stopped = state->disconnect();
        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped->phase, RuntimePhase::disconnected());
        // Disconnect drops the running profile, the desired mode and the open gate together, so
        // the next row starts without leftovers.
        EXPECT_FALSE(state->running_profile());
        EXPECT_FALSE(state->desired_mode());
        EXPECT_FALSE(state->delay_gate().is_open());
    }
    // Checked once for all four rows: neither the connects nor the refusals may touch the
    // machine's registry.
    EXPECT_TRUE(seams.machine->registry.calls().empty());
}

TEST_F(ConnectTest, AProfileThatIsNotUtf8IsRefusedBeforeTheEngine) {
    const auto generation = state->engine().current_generation();
    // The bytes 0xFF and 0xFE never occur in UTF-8. The unchanged generation and placeholder
    // snapshot below show that the engine was not involved.
    auto connected = connect("proxies: []\nname: \xff\xfe\n");
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), (ConnectionError{EventKind::ProfileInvalid, false}));
    EXPECT_EQ(state->engine().current_generation(), generation);
    EXPECT_EQ(state->engine().snapshot(), runtime::RuntimeEvent::placeholder());
}

TEST_F(ConnectTest, TheSavedPathIsSelectedAndItsNodeNamedActive) {
    // The first two choices form the path Proxy, Region, hk-1. The other two belong to groups the
    // profile does not have, so they must be reported as lost without failing the connect.
    state->selections().save("Proxy", "Region");
    state->selections().save("Region", "hk-1");
    state->selections().save("Vanished", "old-b");
    state->selections().save("Gone", "old-a");
    auto connected = connect();
    ASSERT_TRUE(connected) << connected.error().to_json().dump();
    EXPECT_EQ(connected->active_node, "hk-1");
    const auto core = standin_state(*state);
    EXPECT_EQ(core["selections"]["Proxy"], "Region");
    EXPECT_EQ(core["selections"]["Region"], "hk-1");
    EXPECT_EQ(state->main_group(), "Proxy");
    // old-b was saved first but comes second: the list does not follow the order of saving.
    EXPECT_EQ(state->lost_selections(), (std::vector<std::string>{"old-a", "old-b"}));
    // The list was read just above, so reading it must not use up the notice.
    EXPECT_EQ(runtime_lost_selections_notice_command(*state),
              json::Json("你之前选的节点「old-a」「old-b」已不在更新后的订阅里，已改用订阅默认节点，请到节点页重新选择。"));
    // The plan made of the main selection: hk-1 first, then Region's other member.
    const auto failover = failover_snapshot(state->failover());
    ASSERT_EQ(failover.candidates.size(), 2u);
    // The candidates belong to Region, the group that holds the node, and not to the main group
    // Proxy, whose choice is Region itself.
    EXPECT_EQ(failover.candidates[0], (FailoverCandidate{"Region", "hk-1", 1}));
    EXPECT_EQ(failover.candidates[1], (FailoverCandidate{"Region", "hk-2", 2}));
}

TEST_F(ConnectTest, ALeafThatNeverAnswersFallsBackWithoutReapplyingTheSavedPath) {
    // This path ends at hk-2, which does not answer, so the preflight has to settle on hk-1 in the
    // same group.
    state->selections().save("Proxy", "Region");
    state->selections().save("Region", "hk-2");
    auto connected = connect();
    ASSERT_TRUE(connected) << connected.error().to_json().dump();
    const auto core = standin_state(*state);
    // Saved choices are restored after the preflight. Sending Region its saved hk-2 again at that
    // point would undo the fallback and leave the connection on a dead node.
    EXPECT_EQ(core["selections"]["Region"], "hk-1");
    EXPECT_EQ(connected->active_node, "hk-1");
    // The user's choice stays saved and is not counted as lost.
    EXPECT_EQ(state->selections().get("Region"), "hk-2");
    EXPECT_TRUE(state->lost_selections().empty());
}

TEST_F(ConnectTest, APreflightWithoutAnAnsweringNodeFailsTheConnect) {
    // The only proxy fails its check. DIRECT is also in the group, yet the connect is expected to
    // fail, so DIRECT does not count as a node that answers.
    constexpr std::string_view kOnlyFailing =
        "proxies:\n"
        "  - {name: hk-2, type: http, server: 127.0.0.1, port: 9, x-standin-fail: true}\n"
        "proxy-groups:\n"
        "  - {name: Proxy, type: select, proxies: [hk-2, DIRECT]}\n"
        "rules:\n"
        "  - MATCH,Proxy\n";
    state->selections().save("Proxy", "hk-2");
    auto connected = connect(kOnlyFailing);
    ASSERT_FALSE(connected);
    // The caller gets only the kind of failure; the text with the controller's status is found in
    // the engine's event, checked below.
    EXPECT_EQ(connected.error(), (ConnectionError{EventKind::OperationFailed, false}));
    const auto event = state->engine().snapshot();
    const std::string expected = "节点首连预热失败：Mihomo controller rejected the request with status 503";
    EXPECT_EQ(event.phase, RuntimePhase::failed(expected));
    EXPECT_EQ(event.event_kind, EventKind::OperationFailed);
    // The status came from a controller, so a core was already up when the preflight failed. The
    // engine must have let go of it and of whatever else the connect took.
    EXPECT_FALSE(state->engine().lock_engine().holds_anything());
    EXPECT_FALSE(state->delay_gate().is_open());

    // Without a main group there is no preflight: the same saved node connects.
    std::string direct_match(kOnlyFailing);
    // "MATCH,Proxy" is 11 characters long, so exactly the rule's text is replaced. The final rule
    // now points at DIRECT, which leaves no main group.
    direct_match.replace(direct_match.find("MATCH,Proxy"), 11, "MATCH,DIRECT");
    // This follows a failed connect with no disconnect between them, so a failed phase must not
    // block the next attempt.
    ASSERT_TRUE(connect(direct_match));
    EXPECT_FALSE(state->main_group());
}

TEST_F(ConnectTest, TheStoredGlobalModeAndItsChoiceAreInForceWhenConnectReturns) {
    // Mode and choice are stored while nothing runs, so the connect has to send them. The core is
    // asked right after it returns, with no polling: applying them later in the background would
    // make this test unreliable.
    state->route_mode().set(RouteMode::Global);
    state->selections().save("GLOBAL", "jp-1");
    ASSERT_TRUE(connect());
    const auto core = standin_state(*state);
    EXPECT_EQ(core["mode"], "global");
    EXPECT_EQ(core["selections"]["GLOBAL"], "jp-1");

    // With "rule" stored nothing is sent.
    ASSERT_TRUE(state->disconnect());
    state->route_mode().set(RouteMode::Rule);
    ASSERT_TRUE(connect());
    // The earlier connection ran in global mode, and that must not carry over to the new one.
    EXPECT_EQ(standin_state(*state)["mode"], "rule");
}

TEST_F(ConnectTest, SavedChoicesAreInForceAfterAReconnectAndInANewStateOnTheSameFolder) {
    state->route_mode().set(RouteMode::Global);
    state->selections().save("Proxy", "jp-1");
    state->selections().save("GLOBAL", "Proxy");
    // Asks the core what it uses, since the saved values alone would not show that they were
    // applied. GLOBAL points to Proxy and Proxy to jp-1, so both steps of the path must be
    // restored.
    const auto expect_choices_in_force = [](const RuntimeAppState& s, const char* when) {
        const auto core = standin_state(s);
        EXPECT_EQ(core["mode"], "global") << when;
        EXPECT_EQ(core["selections"]["Proxy"], "jp-1") << when;
        EXPECT_EQ(core["selections"]["GLOBAL"], "Proxy") << when;
    };
    ASSERT_TRUE(connect());
    expect_choices_in_force(*state, "first connect");
    ASSERT_TRUE(state->disconnect());
    ASSERT_TRUE(connect());
    expect_choices_in_force(*state, "reconnect");
    ASSERT_TRUE(state->disconnect());

    // The old state is destroyed before a new one opens the same folder. The choices can then only
    // come from disk, and two states never share the folder.
    state.reset();
    auto next = RuntimeAppState::create(core_fixture_dir(), dir / "runtime", true, seams.seams());
    ASSERT_TRUE(next) << next.error();
    state.emplace(std::move(*next));
    ASSERT_TRUE(connect());
    expect_choices_in_force(*state, "next start");
}

TEST_F(ConnectTest, ConnectStopsTheDelayProbeCoreFirst) {
    // The same state over a launcher that records the processes it starts.
    auto launcher = std::make_shared<WatchedLauncher>();
    RuntimeSeams machine = seams.seams();
    machine.launcher = launcher;
    // The launcher is handed over when a state is created, so the fixture's state is replaced by a
    // new one.
    state.reset();
    auto created = RuntimeAppState::create(core_fixture_dir(), dir / "runtime", true, std::move(machine));
    ASSERT_TRUE(created) << created.error();
    state.emplace(std::move(*created));

    auto probe = ProbeCore::ensure(*state, std::string(kStandinProfile));
    ASSERT_TRUE(probe) << probe.error();
    // A measured delay proves that the probe core is really up before the connect has to stop it.
    ASSERT_TRUE(probe->delay("hk-1", std::nullopt, std::chrono::seconds(5)));
    // Exactly one process so far, so the first recorded pid is the probe core's even after the
    // connect starts another.
    ASSERT_EQ(launcher->pids().size(), 1u);

    ASSERT_TRUE(connect());
    EXPECT_FALSE(state->probe_core().holds_core());
    // `holds_core` only says that the state let go of the core; this checks that the process
    // itself ended, allowing it 10 seconds.
    EXPECT_FALSE(corvent::testing::still_alive_after(launcher->pids().front(), std::chrono::seconds(10)));
}

TEST_F(ConnectTest, ADisconnectDuringAConnectStopsTheNewConnectionAfterIt) {
    // The stand-in takes its time to open its ports.
    const std::string slow = std::string(kStandinProfile) + "x-standin: {start-delay-ms: 1500}\n";
    // Runs on its own thread so that this one can watch the phase.
    auto connecting = std::async(std::launch::async, [&] { return connect(slow); });
    // The 1500 ms start delay leaves room for about 300 polls of 5 ms to see the starting phase.
    while (!state->engine().snapshot().phase.is(RuntimePhase::Kind::Starting)) {
        // A future that is ready here means the connect ended early, and without this check the
        // loop could spin forever. On the early return the future's destructor waits for the
        // connect, so the fixture is not torn down under it.
        ASSERT_EQ(connecting.wait_for(std::chrono::milliseconds(5)), std::future_status::timeout)
            << "the connect ended before it was seen starting";
    }
    // Also on its own thread, because a disconnect that arrives now has to wait for the connect to
    // finish.
    auto stopping = std::async(std::launch::async, [&] { return state->disconnect(); });
    auto connected = connecting.get();
    auto stopped = stopping.get();
    // The connect is not cut short: it still reports its own success, and the disconnect succeeds
    // after it.
    ASSERT_TRUE(connected) << connected.error().to_json().dump();
    EXPECT_EQ(connected->phase, RuntimePhase::connected(ConnectionMode::LocalProxy));
    ASSERT_TRUE(stopped) << stopped.error().to_json().dump();
    EXPECT_EQ(stopped->phase, RuntimePhase::disconnected());
    // Had the disconnect run first, the core started by the connect would still be running here.
    EXPECT_FALSE(state->platform().core_running());
    // Nothing is left for the watchdog or failover to act on.
    EXPECT_FALSE(state->desired_mode());
    EXPECT_FALSE(failover_snapshot(state->failover()).enabled);
    EXPECT_FALSE(state->delay_gate().is_open());
}

}  // namespace
}  // namespace corvent::client_runtime
