// The plan's edits outside a check round: the user's plan with its
// refusals, a manual selection inside and outside the plan, and the
// re-ranking after a delay-test run.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "corvent/client_runtime/failover.hpp"
#include "corvent/runtime/testing/fake_clock.hpp"

namespace corvent::client_runtime {
namespace failover_edits_test {

using runtime::testing::FakeClock;
using namespace std::chrono_literals;

std::vector<GroupNode> group_pairs(const std::string& group, std::vector<std::string> nodes) {
    std::vector<GroupNode> pairs;
    for (auto& node : nodes) pairs.push_back({group, std::move(node)});
    return pairs;
}

// The position in the list decides the priority, starting at 1, so expected plans can be written
// as plain lists of pairs.
std::vector<FailoverCandidate> numbered(std::vector<GroupNode> pairs) {
    std::vector<FailoverCandidate> plan;
    for (auto& pair : pairs) plan.push_back({pair.group, pair.node, static_cast<std::uint8_t>(plan.size() + 1)});
    return plan;
}

// Starts from an explicit array, so that no pairs still give a list. Keys are limited to the two
// that from_json accepts for a candidate.
json::Json request_of(const std::vector<GroupNode>& pairs) {
    json::Json list = json::Json::array();
    for (const auto& pair : pairs) list.push_back({{"groupName", pair.group}, {"nodeName", pair.node}});
    return {{"candidates", list}};
}

class FailoverEditsTest : public ::testing::Test {
protected:
    // The pairs are wider than the plan: D, E and F can be added by a user's plan or a re-ranking,
    // and Other/A shares its node name with G/A to show that the group counts too.
    void SetUp() override {
        std::vector<GroupNode> pairs = group_pairs("G", {"A", "B", "C", "D", "E", "F"});
        pairs.push_back({"Other", "A"});
        install_failover_plan(state, numbered(group_pairs("G", {"A", "B", "C"})), pairs);
    }
    FailoverPlan plan() const {
        return state.with_plan([](const FailoverPlan& current) { return current; });
    }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    FailoverState state{clock};
};

TEST_F(FailoverEditsTest, RequestsWithUnknownKeysAtEitherLevelAreRefused) {
    // Besides extra keys, these cover a missing key, a value of the wrong type and a root that is
    // not an object. The number of candidates is judged later, by set_failover_plan.
    const json::Json refused[] = {
        json::Json::array(),
        {{"candidates", json::Json::array()}, {"extra", 1}},
        {{"candidates", {{{"groupName", "G"}, {"nodeName", "A"}, {"priority", 1}}}}},
        {{"candidates", {{{"groupName", "G"}}}}},
        {{"candidates", {{{"groupName", "G"}, {"nodeName", 5}}}}},
        {{"candidates", "G/A"}},
        json::Json::object(),
    };
    for (const json::Json& value : refused) {
        EXPECT_FALSE(FailoverPlanRequest::from_json(value)) << value.dump();
    }
    const auto accepted = FailoverPlanRequest::from_json(request_of(group_pairs("G", {"B", "A"})));
    ASSERT_TRUE(accepted);
    // The request's order is kept, since it becomes the priority order.
    EXPECT_EQ(accepted->candidates, group_pairs("G", {"B", "A"}));
}

// Each case breaks one rule: the six are all known pairs, and the repeated plan has an allowed
// length. In the last case group G exists but has no node Z, so knowing the group is not enough.
TEST_F(FailoverEditsTest, RefusedPlansLeaveThePreviousOne) {
    struct Case {
        const char* name;
        std::vector<GroupNode> candidates;
        std::string_view text;
    };
    const Case cases[] = {
        {"none", {}, kFailoverCountInvalid},
        {"six", group_pairs("G", {"A", "B", "C", "D", "E", "F"}), kFailoverCountInvalid},
        {"repeated", group_pairs("G", {"A", "B", "A"}), kFailoverRepeated},
        {"outside the pairs", {{"G", "A"}, {"NotSelect", "B"}}, kFailoverOutsidePlan},
        {"node of another group", {{"G", "A"}, {"G", "Z"}}, kFailoverOutsidePlan},
    };
    const FailoverPlan before = plan();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = set_failover_plan(state, FailoverPlanRequest{c.candidates});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.text);
        // An unchanged generation shows that the refusal happened before the plan was touched, not
        // that an equal plan was put back.
        EXPECT_EQ(plan().generation, before.generation);
        EXPECT_EQ(plan().candidates, before.candidates);
    }
}

// The active candidate is looked up in the new list. With B active, the plan D, A, B puts it at
// index 2, so priority 3 and Degraded; the plan A, C lacks it, so the first candidate becomes
// active and the health is Healthy. A user's plan may mix groups.
TEST_F(FailoverEditsTest, AUserPlanKeepsTheActiveCandidateAtItsNewPosition) {
    struct Case {
        const char* name;
        std::size_t active_before;
        std::vector<GroupNode> candidates;
        std::optional<std::uint8_t> priority;
        FailoverHealth health;
    };
    const Case cases[] = {
        {"active backup moves", 1, group_pairs("G", {"D", "A", "B"}), 3, FailoverHealth::Degraded},
        {"active backup becomes primary", 2, group_pairs("G", {"C", "A"}), 1, FailoverHealth::Healthy},
        {"active candidate dropped", 1, group_pairs("G", {"A", "C"}), 1, FailoverHealth::Healthy},
        {"one candidate", 0, group_pairs("G", {"A"}), std::nullopt, FailoverHealth::Disabled},
        {"other group", 0, {{"Other", "A"}, {"G", "B"}}, 1, FailoverHealth::Healthy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets by hand what the previous case left and sets fields the edit must clear: without
        // a hold and the automatic flag beforehand, the checks below would prove nothing.
        state.with_plan([&](FailoverPlan& current) {
            current.candidates = numbered(group_pairs("G", {"A", "B", "C"}));
            current.active = c.active_before;
            current.automatic = true;
            current.primary_hold = clock->now();
            current.last_switch = FailoverSwitch{"A", "B", clock->now(), FailoverSwitchReason::ActiveFailed};
        });
        const auto status = set_failover_plan(state, FailoverPlanRequest{c.candidates});
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(status->active_priority, c.priority);
        EXPECT_EQ(status->health, c.health);
        EXPECT_EQ(status->candidates, numbered(c.candidates));
        // The switch history outlives the edit, unlike an install, which drops it.
        EXPECT_TRUE(status->last_switch);
        EXPECT_FALSE(plan().automatic);
        EXPECT_FALSE(plan().primary_hold);
        EXPECT_EQ(plan().next_check, clock->now() + 20s);
    }
}

// A choice is matched by group and node together: Other/A is outside a plan that holds G/A. Inside
// the plan just the active index moves; outside it the candidates are emptied, which disables
// failover.
TEST_F(FailoverEditsTest, AManualSelectionMovesWithinThePlanOrClearsIt) {
    struct Case {
        const char* name;
        GroupNode chosen;
        std::size_t candidates;
        std::size_t active;
        FailoverHealth health;
    };
    const Case cases[] = {
        {"a backup", {"G", "C"}, 3, 2, FailoverHealth::Degraded},
        {"the primary", {"G", "A"}, 3, 0, FailoverHealth::Healthy},
        {"outside the plan", {"G", "D"}, 0, 0, FailoverHealth::Disabled},
        {"same node in another group", {"Other", "A"}, 0, 0, FailoverHealth::Disabled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Handing back state.pairs() keeps the known pairs while the plan starts afresh, needed
        // because an earlier case may have emptied it.
        install_failover_plan(state, numbered(group_pairs("G", {"A", "B", "C"})), state.pairs());
        state.with_plan([&](FailoverPlan& current) { current.primary_hold = clock->now(); });
        const auto generation = plan().generation;
        note_manual_selection(state, c.chosen.group, c.chosen.node);
        const FailoverPlan after = plan();
        EXPECT_EQ(after.candidates.size(), c.candidates);
        EXPECT_EQ(after.active, c.active);
        EXPECT_EQ(after.health, c.health);
        EXPECT_FALSE(after.primary_hold);
        // Moving within the plan keeps the generation; clearing the plan raises it by one.
        EXPECT_EQ(after.generation, generation + (c.candidates == 0 ? 1 : 0));
    }
}

// The primary keeps its place whatever was measured, so A's delay of 1 plays no part. Nodes from
// outside the old plan may enter: E and F join, while D, unmeasured like B, is left out of the
// five. A plan of two stays as it is, although E is measured faster.
TEST_F(FailoverEditsTest, MeasuredDelaysReorderOnlyAnAutomaticPlanOnItsPrimary) {
    const std::map<std::string, std::uint32_t> delays = {{"C", 50}, {"E", 10}, {"F", 50}, {"A", 1}};
    struct Case {
        const char* name;
        std::vector<std::string> plan;
        std::size_t active;
        bool automatic;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // E fastest; C and F tie and keep the pairs' order; B unmeasured stays after them.
        {"reordered", {"A", "B", "C"}, 0, true, {"A", "E", "C", "F", "B"}},
        {"backup active", {"A", "B", "C"}, 1, true, {"A", "B", "C"}},
        {"user plan", {"A", "B", "C"}, 0, false, {"A", "B", "C"}},
        {"two candidates", {"A", "B"}, 0, true, {"A", "B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install_failover_plan(state, numbered(group_pairs("G", c.plan)), state.pairs());
        // An install makes the plan automatic with its primary active, so the cases that must
        // block the re-ranking are set here.
        state.with_plan([&](FailoverPlan& current) {
            current.active = c.active;
            current.automatic = c.automatic;
        });
        const FailoverPlan before = plan();
        rerank_by_delay(state, delays);
        const FailoverPlan after = plan();
        EXPECT_EQ(after.candidates, numbered(group_pairs("G", c.expected)));
        // Holds for the reordered plan as well: a re-ranking changes the candidates without
        // raising the generation.
        EXPECT_EQ(after.generation, before.generation);
        EXPECT_EQ(after.active, before.active);
        EXPECT_EQ(after.health, before.health);
    }
}

}  // namespace failover_edits_test
}  // namespace corvent::client_runtime
