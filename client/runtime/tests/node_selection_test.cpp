// Node selection against the stand-in core: the offline choice checked
// against the committed profile (and pre-selected in the probe core for
// "fraw" leaves), the live switch with its read-back and closed connections,
// and the verification that keeps, undoes or gives up a switch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "corvent/client_runtime/delay_gate.hpp"
#include "corvent/client_runtime/node_selection.hpp"
#include "node_controls_test_support.hpp"

namespace corvent::client_runtime {
namespace node_selection_test_cases {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using asio::ip::tcp;

// "Proxy" is the main group; "b.test" goes to jp-1 and "c.test" to "Region"
// by their own rules. Every proxy dials its target itself.
constexpr std::string_view kSelectionProfile =
    "proxies:\n"
    "  - {name: hk-1, type: vless, server: 127.0.0.1, port: 9, x-standin-delay: 20}\n"
    "  - {name: hk-2, type: vless, server: 127.0.0.1, port: 9, x-standin-fail: true}\n"
    "  - {name: hk-3, type: vless, server: 127.0.0.1, port: 9, x-standin-delay: 25}\n"
    "  - {name: jp-1, type: vless, server: 127.0.0.1, port: 9, x-standin-delay: 30}\n"
    "hosts: {a.test: 127.0.0.1, b.test: 127.0.0.1, c.test: 127.0.0.1}\n"
    "proxy-groups:\n"
    "  - {name: Proxy, type: select, proxies: [Region, jp-1, hk-1, DIRECT]}\n"
    "  - {name: Region, type: select, proxies: [hk-1, hk-2, hk-3]}\n"
    "rules:\n"
    "  - DOMAIN,b.test,jp-1\n"
    "  - DOMAIN,c.test,Region\n"
    "  - MATCH,Proxy\n";

constexpr std::string_view kRejected503 = "Mihomo controller rejected the request with status 503";

json::Json select_request(const std::string& group, const std::string& node) {
    return json::Json{{"groupName", group}, {"nodeName", node}};
}

// All three texts are needed here, while the selection decoder refuses a request that carries
// previousNode.
json::Json verify_request(const std::string& group, const std::string& node, const std::string& previous) {
    return json::Json{{"groupName", group}, {"nodeName", node}, {"previousNode", previous}};
}

// A success is wrapped in parentheses with its answer, so a test expecting an error text fails
// with the unexpected answer in view.
std::string failure_text(const CommandResult& result) {
    if (result) return "(succeeded: " + result->dump() + ")";
    const auto* text = std::get_if<std::string>(&result.error());
    return text ? *text : std::get<json::Json>(result.error()).dump();
}

// The lines that are not delay tests: how many tests a verification makes
// is the delay test's own business.
std::vector<std::string> without_delay_tests(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        // Goes by the end of the line: "GET proxies/hk-3/delay" is dropped, "GET proxies/Region"
        // stays.
        if (!line.ends_with("/delay")) out.push_back(line);
    }
    return out;
}

// Adds the select and verify commands, and a scripted profile source, to a state that starts
// without a connection. Tests of live switches call connect_and_settle() first.
class NodeSelectionTest : public IsolatedStateTest {
protected:
    // Connected, with the settling of the new connection over, so that the
    // request log holds only what a test causes.
    void connect_and_settle(std::string_view profile = kSelectionProfile) {
        auto connected = state->connect(ConnectRequest{}, standin_profile(profile));
        ASSERT_TRUE(connected) << connected.error().to_json().dump();
        // This waits in real time, up to the bound in eventually(). Without it the settling could
        // still move a group or add lines to the log in the middle of a test.
        ASSERT_TRUE(eventually([&] { return background_tasks_ended(*state); }));
    }
    // Goes through the command, which takes the offline or the live path depending on the
    // connection. `login` supplies the profile for the offline one.
    CommandResult select(const std::string& group, const std::string& node) {
        return runtime_select_node_command(*state, login, select_request(group, node));
    }
    CommandResult verify(const std::string& group, const std::string& node, const std::string& previous) {
        return runtime_verify_node_switch_command(*state, verify_request(group, node, previous));
    }
    // What the core itself reports, which can differ from the saved selections; an error is
    // returned in parentheses.
    std::string core_member(const std::string& group) const {
        auto member = state->controller_endpoint().selected_member(group);
        return member ? *member : "(" + member.error().display() + ")";
    }

    ScriptedProfileSource login;
};

TEST(NodeSelectionRequests, RequireEveryTextAndNothingElse) {
    // The same two-key text appears under both flags, accepted as a selection and refused as a
    // verification. A null previousNode is refused as well, so the null that an offline choice
    // answers cannot be handed on to a verification.
    const struct {
        const char* text;
        bool verify;  // a verification request rather than a selection
        bool accepted;
    } cases[] = {
        {R"({"groupName":"Proxy","nodeName":"hk-1"})", false, true},
        {R"({"groupName":"Proxy"})", false, false},
        {R"({"groupName":"Proxy","nodeName":7})", false, false},
        {R"({"groupName":"Proxy","nodeName":"hk-1","previousNode":"x"})", false, false},
        {R"(["Proxy","hk-1"])", false, false},
        {R"({"groupName":"Proxy","nodeName":"hk-1","previousNode":"jp-1"})", true, true},
        {R"({"groupName":"Proxy","nodeName":"hk-1"})", true, false},
        {R"({"groupName":"Proxy","nodeName":"hk-1","previousNode":null})", true, false},
        {R"({"groupName":"Proxy","nodeName":"hk-1","previousNode":"jp-1","extra":1})", true, false},
    };
    for (const auto& c : cases) {
        const auto value = json::Json::parse(c.text);
        const bool accepted = c.verify ? VerifyNodeSwitchRequest::from_json(value).has_value()
                                       : SelectNodeRequest::from_json(value).has_value();
        EXPECT_EQ(accepted, c.accepted) << c.text;
    }
    const auto decoded = VerifyNodeSwitchRequest::from_json(verify_request("Proxy", "hk-1", "jp-1"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->previous_node, "jp-1");
}

// The results are compared as dumped text, so the order of the keys counts, and a missing value
// has to be written as null instead of being left out.
TEST(NodeSelectionResults, AnswerTheirKeysInOrderWithNulls) {
    EXPECT_EQ((NodeSwitchResult{"Proxy", "hk-1", std::nullopt}).to_json().dump(),
              R"({"groupName":"Proxy","nodeName":"hk-1","previousNode":null})");
    const struct {
        NodeSwitchVerification verification;
        const char* json;
    } cases[] = {
        {{NodeSwitchOutcome::Verified, 42, std::nullopt}, R"({"outcome":"verified","delayMs":42,"message":null})"},
        {{NodeSwitchOutcome::Superseded, std::nullopt, std::nullopt},
         R"({"outcome":"superseded","delayMs":null,"message":null})"},
        {{NodeSwitchOutcome::RolledBack, std::nullopt, "e"},
         R"({"outcome":"rolledBack","delayMs":null,"message":"e"})"},
        {{NodeSwitchOutcome::RollbackFailed, std::nullopt, "m"},
         R"({"outcome":"rollbackFailed","delayMs":null,"message":"m"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.verification.to_json().dump(), c.json);
}

TEST_F(NodeSelectionTest, OfflineChoicesAreCheckedAgainstTheCommittedProfileBeforeTheyAreSaved) {
    using Answer = std::expected<std::optional<RuntimeProfile>, std::string>;
    const Answer profile = std::optional<RuntimeProfile>(standin_profile(kSelectionProfile));
    // One state serves all the rows, so earlier choices stay saved. Row one saves hk-2 for Region;
    // row two is refused because Region lists hk-1, hk-2 and hk-3 but not jp-1, and hk-2 must
    // survive. The two broken profiles fail differently: one has an unclosed list, the other
    // contains the byte 0xFF, which cannot occur in UTF-8. In the last row the source itself
    // fails, and its text is passed on unchanged.
    const struct {
        Answer answer;
        std::string group;
        std::string node;
        std::optional<std::string> error;  // none: saved
    } cases[] = {
        {profile, "Region", "hk-2", std::nullopt},
        {profile, "Region", "jp-1", std::string(kNotAMember)},
        {profile, "Vanished", "hk-1", std::string(kNotAMember)},
        // The core's built-in "GLOBAL" takes any proxy or group, and only by that exact name.
        {profile, "GLOBAL", "jp-1", std::nullopt},
        {profile, "GLOBAL", "Region", std::nullopt},
        {profile, "GLOBAL", "nowhere", std::string(kNotAMember)},
        {profile, "global", "jp-1", std::string(kNotAMember)},
        {std::optional<RuntimeProfile>(standin_profile("proxies: [unclosed\n")), "Region", "hk-1",
         std::string(kProfileInvalid)},
        {std::optional<RuntimeProfile>(standin_profile("proxies: []\nname: \xff\n")), "Region", "hk-1",
         std::string(kProfileInvalid)},
        {std::unexpected(std::string("the committed profile could not be read safely")), "Region", "hk-1",
         "the committed profile could not be read safely"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group + " " + c.node);
        login.answer = c.answer;
        // The raw bytes are kept, so a refused choice that merely rewrote the file in another form
        // would show too.
        const auto before = selections_file(*state);
        const auto result = select(c.group, c.node);
        if (c.error) {
            EXPECT_EQ(failure_text(result), *c.error);
            EXPECT_EQ(selections_file(*state), before);
            continue;
        }
        ASSERT_TRUE(result) << failure_text(result);
        // previousNode stays null even where a choice was saved before: the second GLOBAL row
        // follows one that stored jp-1 there.
        EXPECT_EQ(*result, (json::Json{{"groupName", c.group}, {"nodeName", c.node}, {"previousNode", nullptr}}));
        EXPECT_EQ(state->selections().get(c.group), c.node);
        const auto saved = json::parse_strict(selections_file(*state).value_or(""));
        ASSERT_TRUE(saved);
        EXPECT_EQ((*saved)[c.group], c.node);
    }
}

// The probe core's "GLOBAL" member, when a probe core runs.
std::optional<std::string> probe_core_global(const RuntimeAppState& state) {
    // Answers none both when there is no probe core and when its controller does not reply, so a
    // caller can simply poll until the expected member appears.
    std::optional<mihomo::Controller> controller;
    {
        // The lock covers just the copy of the controller. The request is made after it is
        // released, so a slow answer does not hold up other users of the probe core.
        std::lock_guard lock(state.probe_core().mutex);
        if (state.probe_core().core) controller = state.probe_core().core->controller;
    }
    if (!controller) return std::nullopt;
    auto member = controller->selected_member("GLOBAL");
    if (!member) return std::nullopt;
    return *member;
}

TEST_F(NodeSelectionTest, AnOfflineChoiceEndingInAFrawProxySelectsItInTheProbeCore) {
    // The leaf's type is matched without regard to case, and a vless leaf starts no probe core.
    const struct {
        const char* leaf_type;
        bool preselected;
    } cases[] = {{"fraw", true}, {"FRAW", true}, {"vless", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leaf_type);
        // "Proxy" chooses the group "Region", whose first member "leaf" is
        // what the choice leads to.
        const std::string profile = std::string("proxies:\n") +
                                    "  - {name: other, type: vless, server: 127.0.0.1, port: 9}\n"
                                    "  - {name: leaf, type: " + c.leaf_type + ", server: 127.0.0.1, port: 9}\n"
                                    "proxy-groups:\n"
                                    "  - {name: Proxy, type: select, proxies: [other, Region]}\n"
                                    "  - {name: Region, type: select, proxies: [leaf, other]}\n"
                                    "rules:\n"
                                    "  - MATCH,Proxy\n";
        // Each case gets a fresh state, so a probe core started for one type cannot be mistaken
        // for the next one's. The vless case depends on beginning without one.
        auto fresh = RuntimeAppState::create(core_fixture_dir(), dir / "runtime" / c.leaf_type, true, seams.seams());
        ASSERT_TRUE(fresh) << fresh.error();
        login.answer = std::optional<RuntimeProfile>(standin_profile(profile));
        const auto result = runtime_select_node_command(*fresh, login, select_request("Proxy", "Region"));
        ASSERT_TRUE(result) << failure_text(result);
        if (c.preselected) {
            // The choice names Region, but the probe core must end on "leaf", the proxy that
            // Region leads to. The member is polled for, as the command may answer before the
            // probe core is ready.
            EXPECT_TRUE(eventually([&] { return probe_core_global(*fresh) == "leaf"; }));
        } else {
            // An absent core proves something only once the tasks are over; before that it could
            // just mean that the core has not started yet.
            ASSERT_TRUE(eventually([&] { return background_tasks_ended(*fresh); }));
            EXPECT_FALSE(fresh->probe_core().holds_core());
        }
    }
}

// A failed request and an unreadable answer both give an empty list, so a test should wait for a
// definite number of connections before it relies on the contents.
std::vector<mihomo::ConnectionEntry> open_connections(const RuntimeAppState& state) {
    auto body = state.controller_endpoint().request(mihomo::routes::Connections{});
    if (!body) return {};
    auto list = mihomo::parse_connection_list(*body);
    return list ? *list : std::vector<mihomo::ConnectionEntry>{};
}

TEST_F(NodeSelectionTest, ALiveSwitchAnswersThePreviousMemberSavesAndClosesOnlyItsConnections) {
    connect_and_settle();
    asio::io_context io;
    // Port 0 lets the system pick a free one. Nothing accepts on this socket: listening is enough,
    // because the system completes incoming connections into the backlog.
    tcp::acceptor target(io, {asio::ip::address_v4::loopback(), 0});
    const std::string port = std::to_string(target.local_endpoint().port());
    // Through "Proxy" (and its member "Region"), through jp-1 alone, and through "Region" alone.
    std::vector<std::unique_ptr<tcp::socket>> held;
    // The sockets are kept in `held` because dropping one would close its tunnel and take it off
    // the core's list. By the rules, a.test falls through to Proxy, b.test goes to jp-1 and c.test
    // to Region.
    for (const char* host : {"a.test", "b.test", "c.test"}) {
        held.push_back(tunnel(io, state->mixed_port(), std::string(host) + ":" + port));
        ASSERT_TRUE(held.back()) << host;
    }
    ASSERT_TRUE(eventually([&] { return open_connections(*state).size() == 3; }));
    std::string through_proxy;
    for (const auto& connection : open_connections(*state)) {
        // Only the a.test connection has "Proxy" in its chain. The c.test one shares Region with
        // it but does not pass through Proxy, so the switch must leave it open.
        if (std::ranges::find(connection.chains, "Proxy") != connection.chains.end()) through_proxy = connection.id;
    }
    ASSERT_FALSE(through_proxy.empty());
    // Cleared after the tunnels and the listing, so that the DELETE lines read below come from the
    // switch.
    clear_standin_requests(*state);

    const auto result = select("Proxy", "jp-1");
    ASSERT_TRUE(result) << failure_text(result);
    EXPECT_EQ(*result, (json::Json{{"groupName", "Proxy"}, {"nodeName", "jp-1"}, {"previousNode", "Region"}}));
    EXPECT_EQ(core_member("Proxy"), "jp-1");
    EXPECT_EQ(selections_file(*state), R"({"Proxy":"jp-1"})");
    // The old connections are closed in the background after the switch has answered, so the log
    // is complete only when the tasks have ended.
    ASSERT_TRUE(eventually([&] { return background_tasks_ended(*state); }));
    EXPECT_THAT(lines_starting(request_lines(*state), "DELETE"), ElementsAre("DELETE connections/" + through_proxy));
    // Three tunnels were open and one was closed, which leaves b.test and c.test.
    EXPECT_EQ(open_connections(*state).size(), 2u);
}

TEST_F(NodeSelectionTest, ALiveSwitchThatDoesNotTakeHoldSavesNothing) {
    connect_and_settle();
    // Gives the file known contents, so that each refusal can be compared with them byte by byte.
    state->selections().save("Region", "hk-1");
    const auto saved = selections_file(*state);
    // The order matters: the last case disconnects, and the ones before it need the connection.
    const struct {
        const char* name;
        std::string group;
        std::string node;
        std::function<void()> before;
        std::string error;
    } cases[] = {
        {"the core keeps its member", "Proxy", "jp-1",
         [&] {
             const auto ignoring = standin_call(*state, mihomo::HttpMethod::Put, {"groups", "Proxy"},
                                                {{"ignoreSelect", true}});
             ASSERT_EQ(ignoring.status, 204);
         },
         std::string(kSwitchNotApplied)},
        {"an unknown group", "Nowhere", "jp-1", {}, "Mihomo controller rejected the request with status 404"},
        {"a node the group does not list", "Region", "jp-1", {},
         "Mihomo controller rejected the request with status 400"},
        {"no connection", "Proxy", "jp-1", [&] { ASSERT_TRUE(state->disconnect()); }, std::string(kNotConnected)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) c.before();
        // Calls the state directly, because without a connection the command would take the
        // offline path and could save the choice, while select_node answers that there is no
        // connection.
        const auto result = state->select_node(SelectNodeRequest{c.group, c.node});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(selections_file(*state), saved);
    }
}

TEST_F(NodeSelectionTest, AVerificationKeepsTheNewNodeOrPutsThePreviousOneBack) {
    // hk-3 answers with its scripted 25 ms and is kept. hk-2 fails with 503, so hk-1 is put back,
    // and the connections are then listed but none is open to close. With "gone" as predecessor
    // the core refuses the way back with 400, and hk-2 stays. In the last case Region has already
    // moved to hk-3, so the verification reads the group and changes nothing.
    const struct {
        const char* name;
        std::string node;
        std::optional<std::string> previous;  // none: what the switch answered
        std::optional<std::string> moved_on;  // another switch before the verification
        NodeSwitchVerification outcome;
        std::vector<std::string> requests;  // besides the delay tests
        std::string member_after;           // in the core and in the file
    } cases[] = {
        {"an answering node", "hk-3", std::nullopt, std::nullopt,
         {NodeSwitchOutcome::Verified, 25, std::nullopt}, {"GET proxies/Region"}, "hk-3"},
        {"a dead node", "hk-2", std::nullopt, std::nullopt,
         {NodeSwitchOutcome::RolledBack, std::nullopt, std::string(kRejected503)},
         {"GET proxies/Region", "PUT proxies/Region", "GET connections"}, "hk-1"},
        {"a dead node whose predecessor is gone", "hk-2", "gone", std::nullopt,
         {NodeSwitchOutcome::RollbackFailed, std::nullopt,
          "节点首连失败：" + std::string(kRejected503) +
              "；旧节点恢复失败：Mihomo controller rejected the request with status 400"},
         {"GET proxies/Region", "PUT proxies/Region"}, "hk-2"},
        {"a switch already replaced", "hk-2", std::nullopt, "hk-3",
         {NodeSwitchOutcome::Superseded, std::nullopt, std::nullopt}, {"GET proxies/Region"}, "hk-3"},
    };
    connect_and_settle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from hk-1, whatever the one before it left behind: the first, for
        // example, ends on hk-3.
        ASSERT_TRUE(select("Region", "hk-1"));
        const auto switched = select("Region", c.node);
        ASSERT_TRUE(switched) << failure_text(switched);
        ASSERT_EQ((*switched)["previousNode"], "hk-1");
        if (c.moved_on) {
            ASSERT_TRUE(select("Region", *c.moved_on));
        }
        // The switches above still have background work that talks to the core. If the log were
        // cleared before it ended, its requests would be counted as the verification's.
        ASSERT_TRUE(eventually([&] { return background_tasks_ended(*state); }));
        clear_standin_requests(*state);

        const auto verified = verify("Region", c.node, c.previous.value_or("hk-1"));
        // The command succeeds for all four outcomes, including a failed rollback; callers have to
        // read the outcome in the answer.
        ASSERT_TRUE(verified) << failure_text(verified);
        EXPECT_EQ(*verified, c.outcome.to_json());
        EXPECT_EQ(without_delay_tests(request_lines(*state)), c.requests);
        EXPECT_EQ(core_member("Region"), c.member_after);
        // The core, the selections in memory and the file have to agree after each outcome. After
        // the failed rollback that means hk-2, the dead node still selected.
        EXPECT_EQ(state->selections().get("Region"), c.member_after);
        const auto saved = json::parse_strict(selections_file(*state).value_or(""));
        ASSERT_TRUE(saved);
        EXPECT_EQ((*saved)["Region"], c.member_after);
    }
}

TEST_F(NodeSelectionTest, AConnectDuringTheVerificationsTestCancelsIt) {
    connect_and_settle();
    ASSERT_TRUE(select("Region", "hk-3"));
    // The test of hk-3 now takes until its time-out: time enough for a connect.
    ASSERT_EQ(standin_set_proxy(*state, "hk-3", {{"delay", 60000}}), 204);
    // verify() blocks until its delay test is over, so it runs on another thread while this one
    // connects.
    auto verifying = std::async(std::launch::async, [&] { return verify("Region", "hk-3", "hk-1"); });
    // Waiting for the delay request in the log makes sure the test is under way; a connect made
    // earlier would not interrupt anything.
    ASSERT_TRUE(eventually([&] { return count_lines(request_lines(*state), "GET proxies/hk-3/delay") > 0; }));
    auto reconnected = state->connect(ConnectRequest{}, standin_profile(kSelectionProfile));
    ASSERT_TRUE(reconnected) << reconnected.error().to_json().dump();
    // The cancelled test comes back as the command's error and not as one of the four outcomes.
    EXPECT_EQ(failure_text(verifying.get()), kDelayTestCancelled);
}

TEST_F(NodeSelectionTest, AVerificationWithoutAConnectionIsRefused) {
    // Unlike a selection, a verification has no offline path: it is refused, and no choice is
    // saved.
    EXPECT_EQ(failure_text(verify("Region", "hk-1", "hk-2")), kNotConnected);
    EXPECT_THAT(state->selections().snapshot(), IsEmpty());
}

}  // namespace
}  // namespace node_selection_test_cases
}  // namespace corvent::client_runtime
