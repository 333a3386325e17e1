// The node page's story through the commands, as the page drives them: an
// offline delay test on a private core that connect ends, a saved leaf that
// never answers settling on a live member of its group, and a switch that is
// verified or rolled back. Under Wine the cores are real child processes in
// their own jobs.
#include <gtest/gtest.h>

#include "corvent/testing/process_alive.hpp"
#include "delay_test_support.hpp"

namespace corvent::client_runtime {
namespace {

// "Proxy" is the main group; the saved path Proxy -> Region -> dead never
// answers, live-1 and live-2 do.
constexpr std::string_view kFlowProfile =
    "proxies:\n"
    "  - {name: dead, type: vless, server: 127.0.0.1, port: 9, x-standin-fail: true}\n"
    "  - {name: live-1, type: vless, server: 127.0.0.1, port: 9, x-standin-delay: 15}\n"
    "  - {name: live-2, type: trojan, server: 127.0.0.1, port: 9, x-standin-delay: 25}\n"
    "proxy-groups:\n"
    "  - {name: Proxy, type: select, proxies: [Region, live-2]}\n"
    "  - {name: Region, type: select, proxies: [dead, live-1, live-2]}\n"
    "rules:\n"
    "  - MATCH,Proxy\n";

class NodeControlsFlowTest : public DelayStateTest {
protected:
    NodeControlsFlowTest() : DelayStateTest(kFlowProfile) {}

    CommandResult run_connect() { return connect_command(*state, login, nullptr); }
    // Lets the connection's settling run to its end on the test's clock.
    void settle() { ASSERT_TRUE(run_tasks_to_end(*state, *clock)) << "the settling never ended"; }
    // Asks the core, not the saved selections. A failed request comes back as its text in
    // parentheses, so a comparison with a member name fails and prints the reason.
    std::string core_member(const std::string& group) const {
        auto member = state->controller_endpoint().selected_member(group);
        return member ? *member : "(" + member.error().display() + ")";
    }
    // A command's error is either plain text or a JSON value, and the JSON is dumped so that both
    // can be printed.
    static std::string failure_text(const CommandResult& result) {
        if (result) return "(succeeded)";
        if (const auto* text = std::get_if<std::string>(&result.error())) return *text;
        return std::get<json::Json>(result.error()).dump();
    }
};

TEST_F(NodeControlsFlowTest, AnOfflineDelayTestRunsOnASecondCoreThatTheNextConnectEnds) {
    auto measured = runtime_test_delay_command(*state, login, json::Json{{"nodeName", "live-1"}});
    ASSERT_TRUE(measured) << failure_text(measured);
    EXPECT_EQ(measured->at("nodeName"), "live-1");
    ASSERT_EQ(launcher->pids().size(), 1u) << "one probe core for the offline test";
    // Kept now because the launcher's list grows with the next connect, and the check below has to
    // follow this first process.
    const std::uint32_t probe_pid = launcher->pids()[0];
    EXPECT_TRUE(std::filesystem::exists(state->probe_dir() / "config.yaml"));

    auto connected = run_connect();
    ASSERT_TRUE(connected) << failure_text(connected);
    ASSERT_EQ(launcher->pids().size(), 2u) << "the connection's own core";
    // The state must have let go of the probe core by the time connect returns, while the process
    // itself gets up to 30 seconds to disappear.
    EXPECT_FALSE(state->probe_core().holds_core());
    EXPECT_FALSE(corvent::testing::still_alive_after(probe_pid, std::chrono::seconds(30)));
    settle();
}

TEST_F(NodeControlsFlowTest, ASavedLeafThatNeverAnswersEndsOnALiveMemberOfItsGroup) {
    // Two choices build the saved path: Proxy leads to Region, and Region to the leaf that never
    // answers.
    ASSERT_TRUE(runtime_select_node_command(*state, login, json::Json{{"groupName", "Proxy"}, {"nodeName", "Region"}}));
    ASSERT_TRUE(runtime_select_node_command(*state, login, json::Json{{"groupName", "Region"}, {"nodeName", "dead"}}));

    auto connected = run_connect();
    ASSERT_TRUE(connected) << failure_text(connected);
    settle();

    EXPECT_EQ(core_member("Proxy"), "Region");
    const std::string member = core_member("Region");
    // Both live leaves answer, and the test does not fix which of them the settling picks.
    EXPECT_TRUE(member == "live-1" || member == "live-2") << member;
    EXPECT_EQ(state->selections().get("Region"), "dead") << "the user's choice stays saved";
    auto groups = runtime_group_selections_command(*state, login, json::Json::array({"Region"}));
    ASSERT_TRUE(groups) << failure_text(groups);
    // The command reports the member in the running core, not the saved "dead".
    EXPECT_EQ(groups->at("Region"), member);
}

TEST_F(NodeControlsFlowTest, ASwitchIsVerifiedOrRolledBackThroughTheRunningCore) {
    auto connected = run_connect();
    ASSERT_TRUE(connected) << failure_text(connected);
    settle();

    auto to_live = runtime_select_node_command(*state, login, json::Json{{"groupName", "Region"}, {"nodeName", "live-2"}});
    ASSERT_TRUE(to_live) << failure_text(to_live);
    // Taken from the answer and not written out, because the settling may already have moved
    // Region away from "dead", the first member in its list.
    const std::string before = to_live->at("previousNode").get<std::string>();
    auto verified = runtime_verify_node_switch_command(
        *state, json::Json{{"groupName", "Region"}, {"nodeName", "live-2"}, {"previousNode", before}});
    ASSERT_TRUE(verified) << failure_text(verified);
    EXPECT_EQ(verified->at("outcome"), "verified");
    EXPECT_EQ(core_member("Region"), "live-2");

    auto to_dead = runtime_select_node_command(*state, login, json::Json{{"groupName", "Region"}, {"nodeName", "dead"}});
    ASSERT_TRUE(to_dead) << failure_text(to_dead);
    EXPECT_EQ(to_dead->at("previousNode"), "live-2");
    // The choice is saved at the switch, before its verification, so "dead" stays on record until
    // the rollback below.
    EXPECT_EQ(state->selections().get("Region"), "dead");
    auto rolled = runtime_verify_node_switch_command(
        *state, json::Json{{"groupName", "Region"}, {"nodeName", "dead"}, {"previousNode", "live-2"}});
    ASSERT_TRUE(rolled) << failure_text(rolled);
    // A rollback is still a successful command: the outcome stands in the answer, and the reason
    // in its message.
    EXPECT_EQ(rolled->at("outcome"), "rolledBack");
    EXPECT_TRUE(rolled->at("message").is_string());
    EXPECT_EQ(core_member("Region"), "live-2");
    // The rollback restores the saved choice as well as the core's member, unlike the settling,
    // which leaves the saved choice alone.
    EXPECT_EQ(state->selections().get("Region"), "live-2");
}

}  // namespace
}  // namespace corvent::client_runtime
