// The failover check round on a fake clock over a scripted connection whose
// nodes answer or not: the outcome table, the walk down the plan, the
// primary's hold, and results that arrive after the route or the plan
// changed.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "corvent/client_runtime/failover.hpp"
#include "corvent/runtime/testing/fake_clock.hpp"

namespace corvent::client_runtime {
namespace failover_check_test {

using runtime::testing::FakeClock;
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// A connection over nodes that answer unless marked dead. The exit probe
// goes through the node selected last; every call is logged.
class ScriptedRoute final : public FailoverConnection {
public:
    explicit ScriptedRoute(FakeClock& clock) : clock_(&clock) {}

    // Governs the two probes, not the switch: a node listed here can still be switched to unless
    // refuses_switch names it too.
    std::set<std::string> dead;
    std::set<std::string> refuses_switch;
    std::string selected = "A";
    // What identity() hands out. Raising one of its counters during a probe makes the result
    // belong to an outdated route.
    Identity route;
    // Both hooks run inside a connection call, while the round waits for its result; an empty one
    // is skipped.
    std::function<void()> during_probe;
    std::function<void()> during_switch;
    Calls calls;

    Identity identity() override { return route; }
    bool node_answers(const std::string& node) override {
        calls.push_back("delay " + node);
        return probe(node);
    }
    bool exit_answers() override {
        calls.push_back("exit");
        return probe(selected);
    }
    // Takes 2 s whether or not it succeeds. A refused switch leaves selected and the epoch as they
    // were, so the exit probe keeps going through the old node.
    bool switch_to(const FailoverCandidate& candidate) override {
        calls.push_back("switch " + candidate.node_name);
        clock_->advance(2s);
        if (during_switch) during_switch();
        if (refuses_switch.contains(candidate.node_name)) return false;
        selected = candidate.node_name;
        ++route.selection_epoch;
        return true;
    }

private:
    // Costs 3 s of fake time for live and dead nodes alike, so a round ends later than its due
    // time. The hook runs before dead is read and can still change the answer.
    bool probe(const std::string& node) {
        clock_->advance(3s);
        if (during_probe) during_probe();
        return !dead.contains(node);
    }

    // A pointer because the tests assign a new ScriptedRoute over the old one for each case, which
    // a reference member would forbid. Not owned: the fixture's shared_ptr keeps the clock alive.
    FakeClock* clock_;
};

// Priorities count from 1: size() is read before the push, so A, B and C get 1, 2 and 3.
std::vector<FailoverCandidate> plan_of(std::vector<std::string> nodes) {
    std::vector<FailoverCandidate> plan;
    for (const auto& node : nodes) plan.push_back({"G", node, static_cast<std::uint8_t>(plan.size() + 1)});
    return plan;
}

class FailoverCheckTest : public ::testing::Test {
protected:
    void SetUp() override { install_failover_plan(state, plan_of({"A", "B", "C"}), {}); }

    // Moves the clock to the next due check and runs one round.
    void check_when_due() {
        // The due time is copied out, so with_plan has returned before the clock moves and the
        // round starts. An overdue check runs at once, without moving the clock.
        const auto due = state.with_plan([](const FailoverPlan& plan) { return plan.next_check; });
        if (clock->now() < due) clock->advance(due - clock->now());
        run_failover_check(state, route);
    }
    FailoverPlan plan() const {
        return state.with_plan([](const FailoverPlan& current) { return current; });
    }
    // A backup active, as the user's plan or a manual selection leaves it.
    void make_active(std::size_t index) {
        // Leaves health as the install set it, Healthy, so a Degraded seen afterwards was written
        // by the round. The route has to follow, because the exit probe asks the selected node.
        state.with_plan([&](FailoverPlan& current) { current.active = index; });
        route.selected = plan().candidates[index].node_name;
    }

    // Has to stay the first member: state and route are built from it, and members are initialised
    // in the order of declaration.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    FailoverState state{clock};
    ScriptedRoute route{*clock};
};

// The active index and the hold choose the probe: the exit for the primary or a held backup, a
// delay test of the primary once the hold is over. With C active and dead there is nothing below
// it in the plan, so the round ends Failed at index 2 without a switch, although A and B would
// answer.
TEST_F(FailoverCheckTest, OutcomeOfEachTargetAndResult) {
    struct Case {
        const char* name;
        std::size_t active;
        bool hold_ran_out;
        std::set<std::string> dead;
        Calls calls;
        FailoverHealth health;
        std::size_t active_after;
        std::optional<FailoverSwitchReason> reason;
    };
    const Case cases[] = {
        {"primary active answers", 0, false, {}, {"exit"}, FailoverHealth::Healthy, 0, std::nullopt},
        {"primary active fails", 0, false, {"A"}, {"exit", "switch B"}, FailoverHealth::Degraded, 1,
         FailoverSwitchReason::ActiveFailed},
        {"backup answers", 1, false, {"A"}, {"exit"}, FailoverHealth::Degraded, 1, std::nullopt},
        {"backup fails", 1, false, {"B"}, {"exit", "switch C"}, FailoverHealth::Degraded, 2,
         FailoverSwitchReason::ActiveFailed},
        {"last backup fails", 2, false, {"C"}, {"exit"}, FailoverHealth::Failed, 2, std::nullopt},
        {"primary re-test answers", 1, true, {}, {"delay A", "switch A"}, FailoverHealth::Healthy, 0,
         FailoverSwitchReason::PrimaryRecovered},
        {"primary re-test fails", 1, true, {"A"}, {"delay A"}, FailoverHealth::Degraded, 1, std::nullopt},
        {"backup before its hold ran out", 1, false, {"A"}, {"exit"}, FailoverHealth::Degraded, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install_failover_plan(state, plan_of({"A", "B", "C"}), {});
        route = ScriptedRoute(*clock);
        make_active(c.active);
        route.dead = c.dead;
        if (c.active > 0) {
            // The check falls due 20 s after the install, so a 1 s hold is over by then and a 1 h
            // hold is still running.
            const auto hold = clock->now() + (c.hold_ran_out ? 1s : 1h);
            state.with_plan([&](FailoverPlan& current) { current.primary_hold = hold; });
        }
        check_when_due();
        const FailoverPlan after = plan();
        EXPECT_EQ(route.calls, c.calls);
        EXPECT_EQ(after.health, c.health);
        EXPECT_EQ(after.active, c.active_after);
        EXPECT_FALSE(after.check_in_progress);
        ASSERT_EQ(after.last_switch.has_value(), c.reason.has_value());
        if (c.reason) {
            EXPECT_EQ(after.last_switch->reason, *c.reason);
            EXPECT_EQ(after.last_switch->from_node, plan_of({"A", "B", "C"})[c.active].node_name);
            EXPECT_EQ(after.last_switch->to_node, after.candidates[c.active_after].node_name);
        }
    }
}

// Each refusal sends the round to the next candidate at once, with no new probe and no wait for
// the next check. With B refusing, the calls are exit, switch B, switch C, and index 2 is active.
// When C refuses as well, active stays 0 and no switch is recorded.
TEST_F(FailoverCheckTest, FailedSwitchesWalkDownThePlanToFailed) {
    struct Case {
        const char* name;
        std::set<std::string> refused;
        Calls calls;
        FailoverHealth health;
        std::size_t active;
        std::string switched_to;
    };
    const Case cases[] = {
        {"first backup takes over", {}, {"exit", "switch B"}, FailoverHealth::Degraded, 1, "B"},
        {"second backup after the first refused", {"B"}, {"exit", "switch B", "switch C"}, FailoverHealth::Degraded,
         2, "C"},
        {"every backup refused", {"B", "C"}, {"exit", "switch B", "switch C"}, FailoverHealth::Failed, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install_failover_plan(state, plan_of({"A", "B", "C"}), {});
        route = ScriptedRoute(*clock);
        route.dead = {"A"};
        route.refuses_switch = c.refused;
        check_when_due();
        const FailoverPlan after = plan();
        EXPECT_EQ(route.calls, c.calls);
        EXPECT_EQ(after.health, c.health);
        EXPECT_EQ(after.active, c.active);
        EXPECT_EQ(after.last_switch ? after.last_switch->to_node : "", c.switched_to);
    }
}

// Calls run_failover_check directly, since check_when_due would first move the clock to the due
// time. In the second half an hour is far beyond the 20 s interval, so it is the number of
// candidates that stops the round.
TEST_F(FailoverCheckTest, NoRoundWithoutADueCheckOfTwoCandidates) {
    // Not due yet.
    clock->advance(19s);
    run_failover_check(state, route);
    EXPECT_TRUE(route.calls.empty());
    EXPECT_EQ(plan().health, FailoverHealth::Healthy);
    // One candidate: disabled, never checked.
    install_failover_plan(state, plan_of({"A"}), {});
    clock->advance(1h);
    run_failover_check(state, route);
    EXPECT_TRUE(route.calls.empty());
    EXPECT_FALSE(failover_snapshot(state).active_priority);
    EXPECT_EQ(failover_snapshot(state).health, FailoverHealth::Disabled);
}

TEST_F(FailoverCheckTest, ARoundStartedDuringAProbeIsTurnedAway) {
    int probes = 0;
    route.during_probe = [&] {
        // If the inner round were let through, its own probe would call this hook again; returning
        // here ends the recursion, and the extra "exit" in the log fails the test.
        if (++probes > 1) return;
        EXPECT_EQ(plan().health, FailoverHealth::Probing);
        // Moves past any due time, so the inner round is refused for the check in progress and not
        // for coming too early.
        clock->advance(1h);
        run_failover_check(state, route);
    };
    check_when_due();
    EXPECT_EQ(route.calls, (Calls{"exit"}));
}

TEST_F(FailoverCheckTest, AFailedPrimaryRetestHoldsItWhileTheBackupIsProbed) {
    route.dead = {"A"};
    check_when_due();  // A fails: B takes over
    ASSERT_EQ(plan().active, 1u);
    // With the switch ending at T, checks start at T+20 and T+43 and last 3 s each, both on the
    // backup. The next one starts at T+66, past the hold, so the loop stops before it and that
    // check tests A.
    const auto switched_at = clock->now();
    route.calls.clear();
    // The backup is probed until the hold runs out, 60 s after the switch.
    while (clock->now() + 20s < switched_at + 60s) check_when_due();
    EXPECT_EQ(route.calls, (Calls{"exit", "exit"}));
    route.calls.clear();
    check_when_due();
    ASSERT_EQ(route.calls, (Calls{"delay A"}));
    const auto retest_end = clock->now();
    // Counted from the end of the failed probe: it runs from T+66 to T+69, so the new hold lasts
    // until T+129.
    EXPECT_EQ(plan().primary_hold, retest_end + 60s);
    EXPECT_EQ(plan().health, FailoverHealth::Degraded);
    // Again only the backup until 60 s after that probe ended.
    route.calls.clear();
    while (clock->now() + 20s < retest_end + 60s) check_when_due();
    EXPECT_EQ(route.calls, (Calls{"exit", "exit"}));
    route.calls.clear();
    check_when_due();
    EXPECT_EQ(route.calls, (Calls{"delay A"}));
}

TEST_F(FailoverCheckTest, ThePrimaryComesBackSixtySecondsAfterTheSwitch) {
    route.dead = {"A"};
    check_when_due();
    // Same timetable as after a failed re-test, but A now answers at T+69 and the switch back ends
    // at T+71. The 5 min limit in the loop makes the test fail instead of hanging if the primary
    // does not return.
    const auto switched_at = clock->now();
    route.dead.clear();
    route.calls.clear();
    while (plan().active != 0 && clock->now() < switched_at + 5min) check_when_due();
    const FailoverPlan after = plan();
    EXPECT_EQ(route.calls, (Calls{"exit", "exit", "delay A", "switch A"}));
    EXPECT_GE(clock->now(), switched_at + 60s);
    EXPECT_EQ(after.health, FailoverHealth::Healthy);
    ASSERT_TRUE(after.last_switch);
    EXPECT_EQ(after.last_switch->reason, FailoverSwitchReason::PrimaryRecovered);
    EXPECT_EQ(after.last_switch->from_node, "B");
    EXPECT_EQ(after.last_switch->to_node, "A");
    EXPECT_FALSE(after.primary_hold);
    const json::Json status = failover_snapshot(state).to_json();
    EXPECT_EQ(status["lastSwitch"]["reason"], "primary_recovered");
    EXPECT_EQ(status["activePriority"], 1);
}

// A is dead, so a result that counted would bring a switch to B. Dropping it must also undo the
// Probing state, release the check and set the next one 20 s after the probe's end, or later
// rounds could not run.
TEST_F(FailoverCheckTest, AProbeThatOutlivesItsRouteIsDiscarded) {
    struct Case {
        const char* name;
        std::function<void(FailoverConnection::Identity&)> change;
    };
    const Case cases[] = {
        {"selection epoch raised", [](auto& route) { ++route.selection_epoch; }},
        {"request generation raised", [](auto& route) { ++route.request_generation; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install_failover_plan(state, plan_of({"A", "B", "C"}), {});
        route = ScriptedRoute(*clock);
        route.dead = {"A"};
        route.during_probe = [&] { c.change(route.route); };
        check_when_due();
        const FailoverPlan after = plan();
        EXPECT_EQ(route.calls, (Calls{"exit"}));
        EXPECT_EQ(after.health, FailoverHealth::Healthy);
        EXPECT_EQ(after.active, 0u);
        EXPECT_FALSE(after.check_in_progress);
        EXPECT_EQ(after.next_check, clock->now() + 20s);
    }
}

// The old round still finishes its call, but its outcome belongs to A, B and C. In the switch case
// the route does move to B, yet the new plan must show neither a switch nor a check.
TEST_F(FailoverCheckTest, APlanReplacedDuringTheProbeOrSwitchIsLeftAlone) {
    struct Case {
        const char* name;
        bool during_switch;
    };
    for (const Case c : {Case{"during the probe", false}, Case{"during the switch", true}}) {
        SCOPED_TRACE(c.name);
        install_failover_plan(state, plan_of({"A", "B", "C"}), {});
        route = ScriptedRoute(*clock);
        route.dead = {"A"};
        // The parentheses around the conditional below are needed: without them the assignment
        // would bind to during_probe alone, and the switch case would install no hook.
        const auto replace = [&] { install_failover_plan(state, plan_of({"X", "Y"}), {}); };
        (c.during_switch ? route.during_switch : route.during_probe) = replace;
        check_when_due();
        const FailoverPlan after = plan();
        EXPECT_EQ(after.candidates, plan_of({"X", "Y"}));
        EXPECT_EQ(after.health, FailoverHealth::Healthy);
        EXPECT_EQ(after.active, 0u);
        EXPECT_FALSE(after.last_switch);
        EXPECT_FALSE(after.last_check);
    }
}

}  // namespace failover_check_test
}  // namespace corvent::client_runtime
