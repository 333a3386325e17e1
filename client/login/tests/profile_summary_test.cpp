/*
 * Checks how summarize_profile turns a parsed proxy profile into a list of servers, the groups as
 * written and a ranked list of rule groups. The profile tests write a small YAML text, pass it
 * through parse and compare the summary with literal values. For the ranking cases
 * profile_with_rules supplies fixed servers and groups, so that only the rules vary. Label
 * matching is also tried directly through is_notice_entry, with no profile involved.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvent/login/profile_summary.hpp"

namespace corvent::login {
namespace {

using Names = std::vector<std::string>;

// A failed parse is recorded and the test goes on with an empty profile, because gtest's ASSERT
// macros cannot be used in a function that returns a value. Later comparisons may then fail as
// well, so read the parse error first.
profile::ParsedProfile parse(std::string_view text) {
    auto parsed = profile::parse_profile(text, std::nullopt, "fallback");
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().describe());
    return parsed ? std::move(*parsed) : profile::ParsedProfile{};
}

Names node_names(const ProfileSummary& summary) {
    Names names;
    for (const NodeSummary& node : summary.nodes) names.push_back(node.name);
    return names;
}

// Of the ten entries, six go because of a leading label and one, old, because of its type ssr. The
// three that remain keep their written order.
TEST(SummarizeProfile, NoticeEntriesAndUnknownProtocolsAreNotServers) {
    const auto summary = summarize_profile(parse(R"(
proxies:
  - {name: "剩余流量：12.5 GB", type: ss, server: s, port: 1}
  - {name: " 官网 https://example.invalid", type: ss, server: s, port: 2}
  - {name: "香港 01 官网", type: ss, server: s, port: 3}
  - {name: "东京 套餐到期 2030", type: trojan, server: s, port: 4}
  - {name: old, type: ssr, server: s, port: 5}
  - {name: fast, type: hy2, server: s, port: 6, udp: true}
  - {name: "到期时间：2030-01-01", type: vmess, server: s, port: 7}
  - {name: "距离下次重置剩余：3 天", type: vmess, server: s, port: 8}
  - {name: "更新订阅", type: vmess, server: s, port: 9}
  - {name: "套餐到期：长期有效", type: vmess, server: s, port: 10}
)"), "My Sub");

    // Only a label at the start (after trimming) marks a notice; the label later in a name does not.
    EXPECT_EQ(node_names(summary), (Names{"香港 01 官网", "东京 套餐到期 2030", "fast"}));
    EXPECT_EQ(summary.node_count, 3u);
    EXPECT_EQ(summary.subscription_name, "My Sub");
    ASSERT_EQ(summary.nodes.size(), 3u);
    // The profile says hy2; the summary gives the protocol its full name, so both spellings can be
    // shown alike.
    EXPECT_EQ(summary.nodes[2].protocol, "hysteria2");
    EXPECT_EQ(summary.nodes[2].tags, Names{"UDP"});
    EXPECT_EQ(summary.nodes[1].protocol, "trojan");
}

TEST(IsNoticeEntry, LabelsAfterLeadingBlanksCount) {
    struct Case {
        std::string_view name;
        bool notice;
    };
    const Case cases[] = {
        {"剩余流量 1 GB", true},   {"\u3000官网", true},      {" \t更新订阅", true},    {"距离下次重置 3 天", true},
        {"香港 剩余流量", false},  {"官", false},              {"", false},               {"Traffic left", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_notice_entry(c.name), c.notice) << c.name;
}

// A node lists its groups in the order of the groups, not by its place inside them: a is second in
// Auto, yet Auto comes first. Only direct membership counts: Pick contains Auto and Auto contains
// b, but b does not list Pick.
TEST(SummarizeProfile, GroupsAsWrittenAndMembershipInGroupOrder) {
    const auto summary = summarize_profile(parse(R"(
proxies:
  - {name: a, type: ss, server: s, port: 1}
  - {name: b, type: vless, server: s, port: 2}
proxy-groups:
  - {name: Auto, type: url-test, proxies: [b, a]}
  - {name: Pick, type: select, proxies: [Auto, a, DIRECT]}
  - {name: Only-B, type: select, proxies: [b]}
)"), "s");

    ASSERT_EQ(summary.nodes.size(), 2u);
    EXPECT_EQ(summary.nodes[0].group_names, (Names{"Auto", "Pick"}));
    EXPECT_EQ(summary.nodes[1].group_names, (Names{"Auto", "Only-B"}));
    ASSERT_EQ(summary.group_count, 3u);
    EXPECT_EQ(summary.groups[1], (GroupSummary{"Pick", "select", std::nullopt, {"Auto", "a", "DIRECT"}}));
}

// The text lands straight after the rules key, so a caller must bring its own indentation and line
// ends.
std::string profile_with_rules(std::string_view rules) {
    return std::string(R"(
proxies:
  - {name: n1, type: ss, server: s, port: 1}
proxy-groups:
  - {name: P, type: select, proxies: [n1]}
  - {name: A, type: select, proxies: [n1]}
  - {name: B, type: select, proxies: [n1]}
rules:
)") + std::string(rules);
}

TEST(SummarizeProfile, RuleGroupsPutTheFinalGroupFirstThenTheBusiestGroups) {
    struct Case {
        std::string_view name;
        std::string_view rules;
        Names expected;
    };
    // In the first case A has two rules, but P is the MATCH target and leads. With B, A, A, B both
    // groups count two, and B wins by being seen first. With MATCH,A then MATCH,B the final group
    // is B, and A follows.
    const Case cases[] = {
        {"final group first although A has more rules",
         "  - DOMAIN,a.example,A\n  - DOMAIN-SUFFIX,b.example,A\n  - AND,((DOMAIN,x),(NETWORK,UDP)),P\n"
         "  - MATCH,P\n",
         {"P", "A"}},
        {"bare MATCH needs three parts like any rule", "  - MATCH\n  - DOMAIN,a,B\n", {"B"}},
        {"targets that are not groups are skipped",
         "  - DOMAIN,a,DIRECT\n  - DOMAIN,b,n1\n  - DOMAIN,c,REJECT\n  - MATCH,DIRECT\n", {}},
        {"equal counts keep the order of first sight", "  - DOMAIN,a,B\n  - DOMAIN,b,A\n  - DOMAIN,c,A\n"
                                                       "  - DOMAIN,d,B\n", {"B", "A"}},
        {"more rules come first", "  - DOMAIN,a,B\n  - DOMAIN,b,A\n  - DOMAIN,c,A\n", {"A", "B"}},
        {"a later final rule replaces an earlier one", "  - MATCH,A\n  - MATCH,B\n  - DOMAIN,x,A\n", {"B", "A"}},
        {"parts are trimmed", "  - ' DOMAIN , a ,  B  '\n  - ' MATCH ,  A'\n", {"A", "B"}},
        {"tagged text counts, other values do not", "  - !custom DOMAIN,a,B\n  - 42\n  - [DOMAIN, a, A]\n",
         {"B"}},
        {"no rules", "  []\n", {}},
    };
    for (const Case& c : cases) {
        const auto summary = summarize_profile(parse(profile_with_rules(c.rules)), "s");
        EXPECT_EQ(summary.rule_groups, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace corvent::login
