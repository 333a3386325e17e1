/*
 * Checks the building blocks of a failover plan from the seed up to the status the client reports.
 * A UUID becomes a 128-bit seed, the seed drives a repeatable shuffle, and the shuffle orders the
 * backups behind the primary and picks the fallback members of a select group. Fixed seeds make
 * those results comparable, and sets are used where the order is not the point. The last tests
 * install plans into a FailoverState on a fake clock and read them back through with_plan and
 * failover_snapshot, so times and ages can be checked exactly.
 */
#include "corvent/client_runtime/failover_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "corvent/runtime/testing/fake_clock.hpp"

namespace corvent::client_runtime {
namespace failover_plan_test_cases {
namespace {

using runtime::testing::FakeClock;
using namespace std::chrono_literals;

// The 128-bit integer is a compiler extension; __extension__ keeps pedantic builds from warning
// about it.
__extension__ typedef unsigned __int128 Wide;

// The shuffle written out directly from its definition, to compare against.
std::vector<int> reference_shuffle(std::vector<int> items, Wide state) {
    const Wide a = 6364136223846793005u;
    const Wide c = 1442695040888963407u;
    // The test reads i before lowering it, so the body sees size-1 down to 1, and lists of zero or
    // one element draw nothing. The state wraps modulo 2^128, and its upper 64 bits modulo i+1
    // choose a partner at or below i.
    for (std::size_t i = items.size(); i-- > 1;) {
        state = state * a + c;
        const auto upper = static_cast<std::uint64_t>(state >> 64);
        std::swap(items[i], items[upper % (i + 1)]);
    }
    return items;
}

std::vector<int> iota(int n) {
    std::vector<int> items(static_cast<std::size_t>(n));
    std::iota(items.begin(), items.end(), 0);
    return items;
}

TEST(Shuffle, SeedIsTheUuidAsABigEndianNumber) {
    // Hyphens may stand anywhere and upper case is accepted; what counts is 32 hex digits, the
    // first 16 forming the high half. The refused strings have no digits, too few, one too many,
    // and the right length with a letter that is not hex.
    const auto seed = shuffle_seed_from_uuid("0123456789abcdef-FEDCBA98-7654-3210");
    ASSERT_TRUE(seed);
    EXPECT_EQ(seed->high, 0x0123456789abcdefu);
    EXPECT_EQ(seed->low, 0xfedcba9876543210u);
    for (std::string_view bad : {"", "0123", "0123456789abcdef0123456789abcdef0", "g123456789abcdef0123456789abcdef"}) {
        EXPECT_FALSE(shuffle_seed_from_uuid(bad)) << bad;
    }
    EXPECT_TRUE(shuffle_seed_from_uuid("3f2504e0-4f89-41d3-9a0c-0305e82c3301"));
}

TEST(Shuffle, SmallCasesWorkedByHand) {
    // Seed 0: the first state is the increment, whose upper half is 0, so the
    // two elements swap. Seed 2^64: the upper half is the (odd) multiplier.
    std::vector<std::string> two = {"a", "b"};
    shuffle(two, ShuffleSeed{0, 0});
    EXPECT_EQ(two, (std::vector<std::string>{"b", "a"}));
    two = {"a", "b"};
    // An odd number modulo 2 is 1, so element 1 is swapped with itself and the order stays.
    shuffle(two, ShuffleSeed{1, 0});
    EXPECT_EQ(two, (std::vector<std::string>{"a", "b"}));
    std::vector<std::string> one = {"a"};
    shuffle(one, ShuffleSeed{5, 5});
    EXPECT_EQ(one, std::vector<std::string>{"a"});
}

TEST(Shuffle, FollowsTheGeneratorAndIsAPermutation) {
    const std::vector<ShuffleSeed> seeds = {
        {0, 0}, {0, 1}, {1, 0}, {0x0123456789abcdefu, 0xfedcba9876543210u}, {~0ull, ~0ull}, {42, 4242}};
    for (const ShuffleSeed& seed : seeds) {
        for (int n = 0; n <= 12; ++n) {
            SCOPED_TRACE(std::to_string(seed.high) + ":" + std::to_string(seed.low) + " n=" + std::to_string(n));
            std::vector<int> items = iota(n);
            shuffle(items, seed);
            // The high half is widened before the shift, because shifting a 64-bit value by 64 is
            // undefined. The lengths start at 0 to cover the lists for which nothing is drawn.
            EXPECT_EQ(items, reference_shuffle(iota(n), (Wide{seed.high} << 64) | seed.low));
            std::vector<int> sorted = items;
            std::ranges::sort(sorted);
            EXPECT_EQ(sorted, iota(n));
            std::vector<int> again = iota(n);
            shuffle(again, seed);
            EXPECT_EQ(again, items);
        }
    }
}

TEST(Shuffle, FreshSeedsGiveDifferentOrders) {
    std::set<std::vector<int>> orders;
    for (int i = 0; i < 8; ++i) {
        std::vector<int> items = iota(10);
        // Without a seed argument the shuffle has to draw a new one on each call.
        shuffle(items);
        orders.insert(items);
    }
    // 8 draws from 10! orders: a repeat of all of them means no randomness.
    EXPECT_GT(orders.size(), 1u);
}

std::vector<GroupNode> pairs_of(const std::string& group, int count) {
    std::vector<GroupNode> pairs;
    for (int i = 0; i < count; ++i) pairs.push_back({group, group + "-" + std::to_string(i)});
    return pairs;
}

// The primary must match as a pair: Main-0 exists, but not under Other. Solo/s is a known pair,
// yet it has no group mate to fall back to, so its plan is empty too and not a list of one.
TEST(RankFailoverCandidates, EmptyWithoutAUsablePrimary) {
    std::vector<GroupNode> pairs = pairs_of("Main", 3);
    pairs.push_back({"Solo", "s"});
    struct Case {
        const char* name;
        std::optional<GroupNode> primary;
    };
    const std::vector<Case> cases = {
        {"no primary", std::nullopt},
        {"primary outside the pairs", GroupNode{"Main", "elsewhere"}},
        {"node of another group", GroupNode{"Other", "Main-0"}},
        {"alone in its group", GroupNode{"Solo", "s"}},
    };
    for (const Case& c : cases) EXPECT_TRUE(rank_failover_candidates(pairs, c.primary, {7, 7}).empty()) << c.name;
}

TEST(RankFailoverCandidates, PrimaryFirstThenUpToFourShuffledGroupMates) {
    std::vector<GroupNode> pairs = pairs_of("Main", 9);
    const std::vector<GroupNode> others = pairs_of("Other", 3);
    // Splits Main's nodes around those of Other, so the ranking cannot rely on a group's pairs
    // standing next to each other.
    pairs.insert(pairs.begin() + 2, others.begin(), others.end());
    const GroupNode primary{"Main", "Main-4"};

    std::set<std::vector<std::string>> orders;
    for (std::uint64_t s = 0; s < 6; ++s) {
        const auto plan = rank_failover_candidates(pairs, primary, {s, s * 977});
        // Nine nodes leave eight mates, of which four are taken: 1 + 4 = 5.
        ASSERT_EQ(plan.size(), 5u);
        EXPECT_EQ(plan[0], (FailoverCandidate{"Main", "Main-4", 1}));
        std::set<std::string> nodes;
        std::vector<std::string> order;
        for (std::size_t i = 0; i < plan.size(); ++i) {
            EXPECT_EQ(plan[i].group_name, "Main");
            EXPECT_EQ(plan[i].priority, i + 1);
            nodes.insert(plan[i].node_name);
            order.push_back(plan[i].node_name);
        }
        EXPECT_EQ(nodes.size(), 5u);  // no node twice
        orders.insert(order);
        EXPECT_EQ(rank_failover_candidates(pairs, primary, {s, s * 977}), plan);
    }
    EXPECT_GT(orders.size(), 1u);  // another connect may order the backups differently

    // With fewer than four mates all of them are used: three nodes give the primary and two
    // backups.
    const auto small = rank_failover_candidates(pairs_of("G", 3), GroupNode{"G", "G-1"}, {1, 2});
    ASSERT_EQ(small.size(), 3u);
    EXPECT_EQ(small[0].node_name, "G-1");
}

// Big mixes nine proxies with a nested group and DIRECT, so filtering and the upper limit can be
// seen together. Small and Lone leave one and no other proxy beside the leaf, and Auto is not a
// select group.
constexpr std::string_view kProfile = R"(proxies:
  - {name: p0, type: ss}
  - {name: p1, type: ss}
  - {name: p2, type: ss}
  - {name: p3, type: ss}
  - {name: p4, type: ss}
  - {name: p5, type: ss}
  - {name: p6, type: ss}
  - {name: p7, type: ss}
  - {name: p8, type: ss}
proxy-groups:
  - {name: Main, type: Select, proxies: [Big, Small, Auto]}
  - {name: Big, type: select, proxies: [p0, p1, p2, p3, p4, p5, p6, p7, p8, Small, DIRECT]}
  - {name: Small, type: select, proxies: [p0, p1, DIRECT]}
  - {name: Lone, type: select, proxies: [p0, REJECT]}
  - {name: Auto, type: url-test, proxies: [p0, p1]}
)";

// The last step of the path names the group that holds the leaf. In Small, p1 is the leaf and
// DIRECT is not a proxy of the list, which leaves p0; in Lone nothing remains, and the result is
// nullopt instead of an empty list.
TEST(PickFallbackMembers, OtherProxiesOfTheLeafsSelectGroup) {
    const auto profile = parse_runtime_profile(kProfile);
    ASSERT_TRUE(profile);
    struct Case {
        const char* name;
        std::vector<GroupNode> path;
        std::string leaf;
        std::optional<std::set<std::string>> members;  // as a set: the order is shuffled
    };
    const std::vector<Case> cases = {
        {"small group", {{"Main", "Small"}, {"Small", "p1"}}, "p1", std::set<std::string>{"p0"}},
        {"only the leaf", {{"Lone", "p0"}}, "p0", std::nullopt},
        {"automatic group", {{"Auto", "p0"}}, "p0", std::nullopt},
        {"unknown group", {{"Gone", "p0"}}, "p0", std::nullopt},
        {"empty path", {}, "p0", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picked = pick_fallback_members(*profile, c.path, c.leaf, {3, 9});
        ASSERT_EQ(picked.has_value(), c.members.has_value());
        // Also protects back() below: the case with an empty path expects no result and leaves
        // here.
        if (!picked) continue;
        EXPECT_EQ(picked->group, c.path.back().group);
        EXPECT_EQ(std::set<std::string>(picked->members.begin(), picked->members.end()), *c.members);
    }

    // Without p3, Small and DIRECT eight proxies remain, and six of them are picked.
    const auto big = pick_fallback_members(*profile, {{"Main", "Big"}, {"Big", "p3"}}, "p3", {3, 9});
    ASSERT_TRUE(big);
    EXPECT_EQ(big->group, "Big");
    EXPECT_EQ(big->members.size(), 6u);
    const std::set<std::string> unique(big->members.begin(), big->members.end());
    EXPECT_EQ(unique.size(), 6u);
    for (const std::string& member : big->members) {
        EXPECT_TRUE(member.starts_with("p") && member != "p3") << member;
    }
}

TEST(FailoverState, InstallingStartsAFreshAutomaticPlan) {
    auto clock = std::make_shared<FakeClock>();
    FailoverState state(clock);
    const std::vector<GroupNode> pairs = pairs_of("Main", 3);
    const auto plan = rank_failover_candidates(pairs, pairs[0], {1, 1});

    // Every field set here differs from what an install must leave, so a field that is not reset
    // shows up below.
    state.with_plan([](FailoverPlan& p) {  // leftovers of an earlier plan
        p.active = 2;
        p.check_in_progress = true;
        p.automatic = false;
        p.primary_hold = p.last_check = FakeClock::origin();
        p.last_switch = FailoverSwitch{"a", "b", FakeClock::origin(), FailoverSwitchReason::ActiveFailed};
    });
    const auto before = state.with_plan([](const FailoverPlan& p) { return p.generation; });
    clock->advance(3s);
    install_failover_plan(state, plan, pairs);

    EXPECT_EQ(state.pairs(), pairs);
    state.with_plan([&](const FailoverPlan& p) {
        // A higher generation lets a round that began under the earlier plan notice the
        // replacement.
        EXPECT_GT(p.generation, before);
        EXPECT_EQ(p.candidates, plan);
        EXPECT_EQ(p.active, 0u);
        EXPECT_EQ(p.health, FailoverHealth::Healthy);
        // Counted from the time of the install, 3 s after the origin, so the first check is due at
        // 23 s.
        EXPECT_EQ(p.next_check, FakeClock::origin() + 3s + 20s);
        EXPECT_FALSE(p.primary_hold || p.last_check || p.last_switch || p.check_in_progress);
        EXPECT_TRUE(p.automatic);
    });
    // Compares the whole text, which fixes the key order and the nulls for a check and a switch
    // that have not happened. The backups' names come from the plan because the seed decides their
    // order.
    EXPECT_EQ(json::dump_compact(failover_snapshot(state).to_json()).value_or("?"),
              R"({"enabled":true,"health":"healthy","activePriority":1,"candidates":[)"
              R"({"groupName":"Main","nodeName":"Main-0","priority":1},)"
              R"({"groupName":"Main","nodeName":")" + plan[1].node_name + R"(","priority":2},)"
              R"({"groupName":"Main","nodeName":")" + plan[2].node_name + R"(","priority":3}],)"
              R"("lastCheckAgeMs":null,"lastSwitch":null})");
}

TEST(FailoverState, OneCandidateOrNoneIsDisabled) {
    FailoverState state(std::make_shared<FakeClock>());
    // One comes before none, so that the second install has pairs to clear; the check after the
    // loop relies on this order. A single candidate stays in the list, but without an active
    // priority.
    for (std::size_t count : {1u, 0u}) {
        SCOPED_TRACE(count);
        std::vector<FailoverCandidate> plan;
        if (count == 1) plan.push_back({"Main", "Main-0", 1});
        install_failover_plan(state, plan, count == 1 ? pairs_of("Main", 1) : std::vector<GroupNode>{});
        const FailoverStatus status = failover_snapshot(state);
        EXPECT_FALSE(status.enabled);
        EXPECT_EQ(status.health, FailoverHealth::Disabled);
        EXPECT_EQ(status.active_node(), std::nullopt);
        const json::Json json = status.to_json();
        EXPECT_TRUE(json.at("activePriority").is_null());
        EXPECT_EQ(json.at("candidates").size(), count);
    }
    EXPECT_TRUE(state.pairs().empty());
}

TEST(FailoverState, SnapshotReportsTheActiveBackupAndTheAgesOfCheckAndSwitch) {
    auto clock = std::make_shared<FakeClock>();
    FailoverState state(clock);
    // The candidates are not among the pairs, which an install accepts: it stores both as given,
    // while set_failover_plan refuses such a plan.
    install_failover_plan(state, {{"Main", "A", 1}, {"Main", "B", 2}, {"Main", "C", 3}}, pairs_of("Main", 3));
    state.with_plan([&](FailoverPlan& p) {
        p.active = 1;
        p.health = FailoverHealth::Degraded;
        p.last_check = clock->now();
        // Half a second before the check, so the two ages differ: after 1250 ms the check is 1250
        // ms old and the switch 1750 ms.
        p.last_switch = FailoverSwitch{"A", "B", clock->now() - 500ms, FailoverSwitchReason::ActiveFailed};
    });
    clock->advance(1250ms);

    const FailoverStatus status = failover_snapshot(state);
    EXPECT_EQ(status.active_node(), "B");
    const json::Json json = status.to_json();
    EXPECT_EQ(json.at("health"), "degraded");
    EXPECT_EQ(json.at("activePriority"), 2);
    EXPECT_EQ(json.at("lastCheckAgeMs"), 1250);
    EXPECT_EQ(json::dump_compact(json.at("lastSwitch")).value_or("?"),
              R"({"fromNode":"A","toNode":"B","reason":"active_failed","ageMs":1750})");
    // Comparing a vector pins the order of the keys as well as their names; sorted by name,
    // activePriority would come first.
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "health", "activePriority", "candidates", "lastCheckAgeMs",
                                              "lastSwitch"}));
}

}  // namespace
}  // namespace failover_plan_test_cases
}  // namespace corvent::client_runtime
