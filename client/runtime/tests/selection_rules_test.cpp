/*
 * Checks the rules for node choices in a profile: which are valid, how saved ones lead through
 * nested groups to a node, what replaces unusable ones and which are reported as lost. Most tests
 * put questions to one shared profile, parsed once; those that depend on a particular group line
 * or rule list build a short profile text of their own. Saved choices are maps from group name to
 * member name. No core is started and no file is touched.
 */
#include "corvent/client_runtime/selection_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvent::client_runtime {
namespace selection_rules_test_cases {
namespace {

// One profile for every rule: a capitalised select type, a nested select
// group, automatic and fallback groups, a lower-case "global" select group, a
// traffic-notice entry and a chain of seven nested select groups.
constexpr std::string_view kProfile = R"(proxies:
  - {name: n1, type: ss}
  - {name: n2, type: vmess}
  - {name: n3, type: trojan}
  - {name: "剩余流量：12 GB", type: ss}
proxy-groups:
  - {name: Main, type: SELECT, proxies: [Sub, n1, DIRECT]}
  - {name: Sub, type: select, proxies: [n2, n3, n2, "剩余流量：12 GB", Auto]}
  - {name: Auto, type: url-test, proxies: [n1, n2]}
  - {name: global, type: Select, proxies: [n1]}
  - {name: Claude, type: FallBack, proxies: [n1, n2]}
  - {name: L1, type: select, proxies: [L2]}
  - {name: L2, type: select, proxies: [L3]}
  - {name: L3, type: select, proxies: [L4]}
  - {name: L4, type: select, proxies: [L5]}
  - {name: L5, type: select, proxies: [L6]}
  - {name: L6, type: select, proxies: [L7]}
  - {name: L7, type: select, proxies: [n3, REJECT]}
rules:
  - DOMAIN-SUFFIX,example.com,DIRECT
  - " MATCH , Main "
)";

// Parsed at the first call and shared by the tests after that. A profile that does not parse
// throws, so a caller fails at once instead of running its cases on an empty profile.
const profile::ParsedProfile& parsed() {
    static const profile::ParsedProfile profile = [] {
        auto p = parse_runtime_profile(kProfile);
        if (!p) throw std::runtime_error("test profile does not parse");
        return std::move(*p);
    }();
    return profile;
}

TEST(SelectionRules, ValidSelectionFollowsSelectGroupsExceptInGlobal) {
    struct Case {
        std::string group, node;
        // The two answers part only for GLOBAL, which the profile does not list: it has no select
        // members there, yet any known proxy or group is a valid choice in it.
        bool member, valid;
    };
    const std::vector<Case> cases = {
        {"Main", "Sub", true, true},        // SELECT in capitals is a select group
        {"Main", "DIRECT", true, true},
        {"Main", "n2", false, false},       // not listed there
        {"Sub", "n3", true, true},
        {"main", "Sub", false, false},      // group names compare exactly
        {"Auto", "n1", false, false},       // automatic group: never a valid choice
        {"Claude", "n1", false, false},     // fallback group
        {"GLOBAL", "n3", false, true},      // the built-in group takes any proxy ...
        {"GLOBAL", "Auto", false, true},    // ... or any group
        {"GLOBAL", "nowhere", false, false},
        {"global", "n1", true, true},       // lower case: only the select rule
        {"global", "n2", false, false},
        {"Missing", "n1", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group + " / " + c.node);
        EXPECT_EQ(is_select_member(parsed(), c.group, c.node), c.member);
        EXPECT_EQ(is_valid_selection(parsed(), c.group, c.node), c.valid);
    }
}

TEST(SelectionRules, SavedPathsResolveDownToARealNode) {
    // One map serves two cases that differ only in their start. From L2 six steps reach n3; from
    // L1 it takes seven, one too many, and the result is no path at all rather than a shortened
    // one.
    const SelectionMap chain = {{"L1", "L2"}, {"L2", "L3"}, {"L3", "L4"}, {"L4", "L5"},
                                {"L5", "L6"}, {"L6", "L7"}, {"L7", "n3"}};
    struct Case {
        std::string name, start;
        SelectionMap saved;
        // The steps from the start group downwards, then the leaf. One bad step voids the whole
        // path, and so does a leaf that is DIRECT, REJECT or a traffic notice. "Auto" is listed in
        // "Sub", but as an automatic group it ends the walk even with a choice saved for it.
        std::optional<SavedPath> expected;
    };
    const std::vector<Case> cases = {
        {"nested groups", "Main", {{"Main", "Sub"}, {"Sub", "n2"}},
         SavedPath{{{"Main", "Sub"}, {"Sub", "n2"}}, "n2"}},
        {"direct leaf", "Main", {{"Main", "DIRECT"}}, std::nullopt},
        {"traffic notice leaf", "Main", {{"Main", "Sub"}, {"Sub", "剩余流量：12 GB"}}, std::nullopt},
        {"member no longer listed", "Main", {{"Main", "n2"}}, std::nullopt},
        {"nested choice no longer listed", "Main", {{"Main", "Sub"}, {"Sub", "n1"}}, std::nullopt},
        {"nothing saved below", "Main", {{"Main", "Sub"}}, std::nullopt},
        {"nothing saved", "Main", {}, std::nullopt},
        {"automatic group below", "Main", {{"Main", "Sub"}, {"Sub", "Auto"}, {"Auto", "n1"}}, std::nullopt},
        {"six levels", "L2", chain,
         SavedPath{{{"L2", "L3"}, {"L3", "L4"}, {"L4", "L5"}, {"L5", "L6"}, {"L6", "L7"}, {"L7", "n3"}}, "n3"}},
        {"seven levels", "L1", chain, std::nullopt},
        {"reject leaf", "L7", {{"L7", "REJECT"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolve_saved_path(parsed(), c.start, c.saved), c.expected);
    }
}

TEST(SelectionRules, EffectiveSelectionsFallBackToTheFirstMember) {
    const SelectionMap saved = {{"Main", "n2"}, {"Sub", "n3"}, {"Auto", "n1"}, {"GLOBAL", "Auto"}, {"Gone", "n1"}};
    // Main's saved n2 is not among its members, so its first member, Sub, takes over; "global" has
    // nothing saved and gets n1. Sub and GLOBAL keep their valid choices. Auto is no select group
    // and Gone is not in the profile, so both drop out although they were asked for.
    const SelectionMap expected = {{"Main", "Sub"}, {"Sub", "n3"}, {"GLOBAL", "Auto"}, {"global", "n1"}};
    EXPECT_EQ(effective_selections(parsed(), saved, {"Main", "Sub", "Auto", "GLOBAL", "Gone", "global"}), expected);
}

TEST(SelectionRules, SelectPairsListProxiesOfSelectGroupsOnce) {
    // Pairs follow profile order. Nested groups, DIRECT and REJECT are left out, which leaves L1
    // to L6 with nothing; n2 stands twice in Sub but appears once. The traffic notice stays,
    // because here it counts as a proxy like the others.
    const std::vector<GroupNode> expected = {
        {"Main", "n1"}, {"Sub", "n2"}, {"Sub", "n3"}, {"Sub", "剩余流量：12 GB"}, {"global", "n1"}, {"L7", "n3"},
    };
    EXPECT_EQ(select_pairs(parsed()), expected);
    EXPECT_EQ(select_pairs(kProfile), expected);
    // Text that cannot be parsed gives an empty list, not an error. The byte in the next check can
    // never occur in UTF-8.
    EXPECT_TRUE(select_pairs("proxies: [").empty());
    EXPECT_TRUE(select_pairs(std::string_view("proxies:\n  - {name: \xff, type: ss}\n")).empty());
}

TEST(SelectionRules, LostNamesAreSortedUniqueAndAtMostFive) {
    // The "0-" names sort before the letters, so one reported by mistake would show up in the
    // result instead of vanishing behind the cut at five.
    const SelectionMap saved = {
        {"G1", "b"}, {"G2", "a"}, {"G3", "a"}, {"G4", "c"}, {"G5", "e"}, {"G6", "d"}, {"G7", "f"},
        {"GLOBAL", "0-global"},    // the built-in group is never lost
        {"Sub", "0-skipped"},      // skipped by the caller
        {"Claude", "0-claude"},    // owned by Claude protection here
        {"Main", "n1"},            // still valid
    };
    EXPECT_EQ(lost_selection_names(parsed(), saved, {"Sub"}), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    // With nothing skipped, "0-skipped" takes the first of the five places and pushes "e" out; "f"
    // was already beyond the limit.
    EXPECT_EQ(lost_selection_names(parsed(), saved, {}),
              (std::vector<std::string>{"0-skipped", "a", "b", "c", "d"}));
    EXPECT_TRUE(lost_selection_names(parsed(), {{"Main", "Sub"}, {"Claude", "gone"}}, {}).empty());
}

TEST(SelectionRules, ClaudeChoiceIsLostOnlyWithoutAFallbackClaudeGroup) {
    struct Case {
        std::string claude_line;
        bool lost;
    };
    const std::vector<Case> cases = {
        {"  - {name: Claude, type: fallback, proxies: [n1]}\n", false},
        {"  - {name: Claude, type: select, proxies: [n1]}\n", true},
        {"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.claude_line);
        // Group P keeps the group list from being empty in the case that has no Claude line.
        const std::string text = "proxies:\n  - {name: n1, type: ss}\nproxy-groups:\n" + c.claude_line +
                                 "  - {name: P, type: select, proxies: [n1]}\n";
        const auto profile = parse_runtime_profile(text);
        ASSERT_TRUE(profile);
        // "vanished" is a member of no group, so in the first case it is the fallback type alone
        // that keeps the choice from being lost.
        const auto lost = lost_selection_names(*profile, {{"Claude", "vanished"}}, {});
        EXPECT_EQ(lost, c.lost ? std::vector<std::string>{"vanished"} : std::vector<std::string>{});
    }
}

TEST(SelectionRules, NoticeNamesEachLostNodeInCornerBrackets) {
    // No lost nodes means an empty text, which a caller can tell from a real notice. Names follow
    // each other in the given order with no separator but their brackets.
    EXPECT_EQ(lost_selections_notice({}), "");
    EXPECT_EQ(lost_selections_notice({"X", "Y"}),
              "你之前选的节点「X」「Y」已不在更新后的订阅里，已改用订阅默认节点，请到节点页重新选择。");
}

TEST(SelectionRules, TrafficNoticeNodesAreRecognisedByTheirWords) {
    // The word 流量 alone is not enough, although two of the notices contain it.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"剩余流量：12 GB", true}, {"套餐到期：2027-01-01", true}, {"距离下次流量重置剩余：3 天", true},
        {"香港 01", false},        {"流量", false},                {"", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_traffic_notice_node(name), expected) << name;
}

TEST(SelectionRules, MainGroupIsTheTargetOfTheFirstMatchRule) {
    const std::string head = "proxies:\n  - {name: n1, type: ss}\nproxy-groups:\n"
                             "  - {name: Main, type: select, proxies: [n1]}\n"
                             "  - {name: Other, type: select, proxies: [n1]}\n";
    struct Case {
        std::string name, rules;
        std::optional<std::string> expected;
    };
    // Only the first MATCH rule is looked at: when its target is no group of the profile, as with
    // Nope or DIRECT, a later MATCH,Main is not tried. Blanks around the fields are dropped, but
    // the word itself must be in capitals and stand first.
    const std::vector<Case> cases = {
        {"plain", "rules:\n  - MATCH,Main\n", "Main"},
        {"trimmed fields", "rules:\n  - DOMAIN,a.com,Other\n  - ' MATCH ,  Other  '\n", "Other"},
        {"first MATCH decides", "rules:\n  - MATCH,Nope\n  - MATCH,Main\n", std::nullopt},
        {"unknown group", "rules:\n  - MATCH,DIRECT\n", std::nullopt},
        {"MATCH not first field", "rules:\n  - DOMAIN,MATCH,Main\n", std::nullopt},
        {"MATCH without target", "rules:\n  - MATCH\n", std::nullopt},
        {"lower-case match", "rules:\n  - match,Main\n", std::nullopt},
        {"no rules", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(main_group_of_profile(head + c.rules), c.expected);
    }
    // The shared profile writes its rule as " MATCH , Main ", so the overload for parsed profiles
    // has to trim as well.
    EXPECT_EQ(main_group_of_profile(parsed()), "Main");
    EXPECT_EQ(main_group_of_profile("not: [a profile"), std::nullopt);
    // \xc3 opens a two-byte UTF-8 sequence that the bracket cannot complete; such text yields no
    // group, just like the broken YAML above.
    EXPECT_EQ(main_group_of_profile(std::string_view("proxies: [\xc3]\n")), std::nullopt);
}

}  // namespace
}  // namespace selection_rules_test_cases
}  // namespace corvent::client_runtime
