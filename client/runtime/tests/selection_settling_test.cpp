// The settling after connect, on a clock the test moves: the restored leaf
// retried once a second for 20 s and replaced by a fallback member when it
// never answers, the end of the task at a selection of the user, the check
// of the core's own choice in a main group the user never chose in, and the
// failover plan rebuilt last.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "node_controls_test_support.hpp"

namespace corvent::client_runtime {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The saved path runs Proxy -> Region -> a-1. a-1 and a-3 never answer, so
// connect's preflight falls back to a-2, the only member that answers.
constexpr std::string_view kSettlingProfile =
    "proxies:\n"
    "  - {name: a-1, type: vless, server: 127.0.0.1, port: 9, x-standin-fail: true}\n"
    "  - {name: a-2, type: vless, server: 127.0.0.1, port: 9, x-standin-delay: 20}\n"
    "  - {name: a-3, type: vless, server: 127.0.0.1, port: 9, x-standin-fail: true}\n"
    "proxy-groups:\n"
    "  - {name: Proxy, type: select, proxies: [Region, a-2, DIRECT]}\n"
    "  - {name: Region, type: select, proxies: [a-1, a-2, a-3]}\n"
    "rules:\n"
    "  - MATCH,Proxy\n";

class SettlingTest : public IsolatedStateTest {
protected:
    void SetUp() override {
        RuntimeSeams with_clock = seams.seams();
        with_clock.clock = clock;
        auto created = RuntimeAppState::create(core_fixture_dir(), dir / "runtime", true, with_clock);
        ASSERT_TRUE(created) << created.error();
        state.emplace(std::move(*created));
        login.answer = std::optional<RuntimeProfile>(standin_profile(kSettlingProfile));
    }

    void save_path_to_a1() {
        state->selections().save("Proxy", "Region");
        state->selections().save("Region", "a-1");
    }
    void connect(std::string_view profile = kSettlingProfile) {
        plan_generation_before = failover_generation(*state);
        auto connected = state->connect(ConnectRequest{}, standin_profile(profile));
        ASSERT_TRUE(connected) << connected.error().to_json().dump();
    }
    // Connect installed a plan; the settling installs the next one.
    bool plan_rebuilt() const { return failover_generation(*state) == plan_generation_before + 2; }
    std::string core_member(const std::string& group) const {
        auto member = state->controller_endpoint().selected_member(group);
        return member ? *member : "(" + member.error().display() + ")";
    }

    std::shared_ptr<WatchedClock> clock = std::make_shared<WatchedClock>();
    ScriptedProfileSource login;
    std::uint64_t plan_generation_before = 0;
};

TEST_F(SettlingTest, ALeafThatAnswersOnItsThirdTestIsKeptWithoutAFallback) {
    save_path_to_a1();
    connect();
    const auto saved = selections_file(*state);
    const auto pauses = run_tasks_to_end(*state, *clock, [&](int pause) {
        // The leaf comes back, after one more failure.
        if (pause == 0) {
            ASSERT_EQ(standin_set_proxy(*state, "a-1", {{"fail", false}, {"failNext", 1}}), 204);
        }
    });
    EXPECT_EQ(pauses, 2);
    const auto requests = request_lines(*state);
    // Two warm-up tests by connect, three by the settling.
    EXPECT_EQ(count_lines(requests, "GET proxies/a-1/delay"), 5u);
    // Connect's fallback test only: with a saved main choice the main group
    // is not checked.
    EXPECT_EQ(count_lines(requests, "GET proxies/a-2/delay"), 1u);
    // Connect's saved path and fallback; nothing after.
    EXPECT_EQ(count_lines(requests, "PUT proxies/Region"), 2u);
    EXPECT_EQ(selections_file(*state), saved);
    EXPECT_TRUE(plan_rebuilt());
}

TEST_F(SettlingTest, ALeafThatNeverAnswersGivesWayToTheFirstAnsweringFallbackAfter20Seconds) {
    save_path_to_a1();
    connect();
    const auto saved = selections_file(*state);
    // As if the saved leaf had been put back in the core.
    ASSERT_TRUE(state->controller_endpoint().select_node("Region", "a-1"));
    const auto start = clock->now();
    const auto pauses = run_tasks_to_end(*state, *clock, [&](int) { ASSERT_EQ(core_member("Region"), "a-1"); });
    EXPECT_EQ(pauses, 20);
    EXPECT_EQ(clock->now() - start, std::chrono::seconds(20));
    EXPECT_EQ(core_member("Region"), "a-2");
    EXPECT_EQ(count_lines(request_lines(*state), "GET proxies/a-1/delay"), 2u + 21u);
    EXPECT_EQ(selections_file(*state), saved);
    EXPECT_TRUE(plan_rebuilt());
}

TEST_F(SettlingTest, AUsersSelectionDuringTheWarmUpEndsTheTask) {
    save_path_to_a1();
    connect();
    std::size_t requests_at_selection = 0;
    const auto pauses = run_tasks_to_end(*state, *clock, [&](int pause) {
        if (pause != 0) return;
        ASSERT_TRUE(runtime_select_node_command(*state, login, {{"groupName", "Proxy"}, {"nodeName", "a-2"}}));
        // The switch's own closing of connections, over before the task looks again.
        ASSERT_TRUE(eventually([&] { return count_lines(request_lines(*state), "GET connections") == 1; }));
        requests_at_selection = request_lines(*state).size();
    });
    EXPECT_EQ(pauses, 1);
    const auto requests = request_lines(*state);
    // The task's next look found the selection and ended: no test, no switch.
    EXPECT_THAT(std::vector(requests.begin() + static_cast<std::ptrdiff_t>(requests_at_selection), requests.end()),
                IsEmpty());
    EXPECT_EQ(core_member("Proxy"), "a-2");
    // The plan built at connect, then dropped by the user's choice outside
    // it; the task itself rebuilt nothing.
    EXPECT_EQ(failover_generation(*state), plan_generation_before + 2);
}

TEST_F(SettlingTest, WithoutASavedMainChoiceTheCoresDefaultIsCheckedOnce) {
    const struct {
        const char* name;
        const char* members;                 // of the main group "Proxy"
        std::vector<std::string> tests;      // delay tests, in order
        std::string member_after;
        std::optional<FailoverCandidate> primary;
    } cases[] = {
        // a-1 fails once and is not tested again; a-2 is measured, then switched
        // in with its first-connection test.
        {"a default that does not answer", "[a-1, a-3, a-2, DIRECT]",
         {"GET proxies/a-1/delay", "GET proxies/a-3/delay", "GET proxies/a-2/delay", "GET proxies/a-2/delay"}, "a-2",
         FailoverCandidate{"Proxy", "a-2", 1}},
        {"a default of DIRECT", "[DIRECT, a-1, a-2]", {}, "DIRECT", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string profile = std::string(kSettlingProfile.substr(0, kSettlingProfile.find("proxy-groups"))) +
                                    "proxy-groups:\n"
                                    "  - {name: Proxy, type: select, proxies: " + c.members + "}\n"
                                    "rules:\n"
                                    "  - MATCH,Proxy\n";
        connect(profile);
        EXPECT_EQ(run_tasks_to_end(*state, *clock), 0);
        EXPECT_THAT(lines_starting(request_lines(*state), "GET proxies/a-"), ElementsAreArray(c.tests));
        EXPECT_EQ(core_member("Proxy"), c.member_after);
        EXPECT_TRUE(plan_rebuilt());
        const auto plan = failover_snapshot(state->failover());
        EXPECT_EQ(plan.candidates.empty() ? std::nullopt : std::optional(plan.candidates.front()), c.primary);
        EXPECT_THAT(state->selections().snapshot(), IsEmpty());
        ASSERT_TRUE(state->disconnect());
    }
}

}  // namespace
}  // namespace corvent::client_runtime
