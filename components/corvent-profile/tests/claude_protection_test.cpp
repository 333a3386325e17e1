/*
 * Checks how a plan of a primary and a backup exit is cleaned up, validated and turned into group
 * members, which candidates a profile's "Claude" group offers, and how the protection is written
 * into a profile and undone. The helpers paste small YAML pieces into a whole profile, and tables
 * of cases run over it. Error messages are compared word for word, so a changed message breaks
 * these tests. Rewritten profiles are mostly read back and compared as nodes, which leaves layout
 * out of the comparison. The tests share only constant data and can run in any order.
 */
#include <gtest/gtest.h>

#include "corvent/profile/claude_protection.hpp"
#include "corvent/profile/yaml_io.hpp"

namespace corvent::profile {
namespace {

using Plan = ClaudeProtectionPlan;
using Names = std::vector<std::string>;

// Both arguments are pasted in as they are, so they must be indented list entries that end in a
// newline. Without it, "proxy-groups:" would run on from the last proxy.
std::string profile_with(std::string_view proxies, std::string_view groups) {
    return "proxies:\n" + std::string(proxies) + "proxy-groups:\n" + std::string(groups);
}

// The entries cover separate rules: B has blanks around its name and type, D is a direct node, S
// has an unsupported type, two names look like quota or expiry notices, and Twin occurs twice. The
// candidate tables below depend on these exact names and types.
constexpr std::string_view kProxies =
    "  - {name: A, type: vmess, server: a, port: 1}\n"
    "  - {name: ' B ', type: ' HTTP ', server: b, port: 2}\n"
    "  - {name: C, type: trojan, server: c, port: 3}\n"
    "  - {name: D, type: direct}\n"
    "  - {name: S, type: socks}\n"
    "  - {name: 剩余流量 10G, type: ss}\n"
    "  - {name: Plan Expire 2026, type: ss}\n"
    "  - {name: Twin, type: ss}\n"
    "  - {name: Twin, type: ss}\n";

// The members go into a flow list unquoted, so a case decides what YAML sees: "A, 5" yields a text
// and a number, while "' B '" keeps its blanks. Text passed as extra has to begin with a comma.
std::string claude_group(std::string_view members, std::string_view extra = "") {
    return "  - {name: Claude, type: select, proxies: [" + std::string(members) + "]" + std::string(extra) + "}\n";
}

// Records a failure without stopping the test, then returns an empty list so that the caller's
// comparison can still run.
CandidateList candidates_ok(std::string_view text) {
    auto result = claude_candidates(text);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
    return result ? *result : CandidateList{};
}

TEST(ClaudePlan, NormalisesAndValidates) {
    // A name is trimmed, and one that is blank after trimming counts as not given. The backup of
    // three spaces therefore becomes nullopt, not an empty name.
    const Plan plan{true, std::string("  A "), std::string("   ")};
    EXPECT_EQ(plan.normalized(), (Plan{true, std::string("A"), std::nullopt}));
    EXPECT_EQ(normalize_exit_name(std::nullopt), std::nullopt);

    // An empty error means that the plan is expected to be valid.
    struct Case {
        Plan plan;
        std::optional<std::string> error;
    };
    // A disabled plan is valid even when both exits are the same. For an enabled one, a blank
    // primary gives the same message as a missing one.
    const Case cases[] = {
        {Plan{false, std::nullopt, std::nullopt}, std::nullopt},
        {Plan{false, std::string("A"), std::string("A")}, std::nullopt},
        {Plan{true, std::string("  "), std::nullopt}, "请选择 Claude 主出口"},
        {Plan{true, std::nullopt, std::string("B")}, "请选择 Claude 主出口"},
        {Plan{true, std::string("A"), std::string(" A ")}, "备用出口不能与主出口相同"},
        {Plan{true, std::string("A"), std::string("B")}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Normalising first is what makes "A" and " A " count as the same exit.
        const auto result = c.plan.normalized().validate();
        if (c.error) {
            // Stops the test here, because error() may only be read when there is no value.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.error);
        } else {
            EXPECT_TRUE(result.has_value());
        }
    }
}

TEST(ClaudePlan, MembersAndMissingExits) {
    const Names candidates{"A", "B"};
    struct Case {
        Plan plan;
        Names members;
        Names missing;
    };
    // The candidates are A and B. With A and C, only A is kept and C is reported. With C and D
    // nothing is left, so REJECT stands in the group instead of an empty list. The third row shows
    // that the primary comes first, whatever the candidates' order. The last has no exits at all:
    // REJECT again, but nothing to report as missing.
    const Case cases[] = {
        {Plan{true, std::string("A"), std::string("C")}, {"A"}, {"C"}},
        {Plan{true, std::string("C"), std::string("D")}, {"REJECT"}, {"C", "D"}},
        {Plan{true, std::string(" B "), std::string("A")}, {"B", "A"}, {}},
        {Plan{false, std::nullopt, std::nullopt}, {"REJECT"}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.plan.group_members(candidates), c.members);
        EXPECT_EQ(c.plan.missing_exits(candidates), c.missing);
    }
    // Without candidates both exits are missing, and they are reported by their trimmed names.
    EXPECT_EQ((Plan{true, std::string(" A"), std::string("B ")}.missing_exits({})), (Names{"A", "B"}));
}

// The written form has a fixed key order and spells an absent exit as null. Reading is looser
// about order and unknown keys, but needs "enabled" and refuses an exit that is not text.
TEST(ClaudePlan, JsonForm) {
    const auto text = json::dump_compact(to_json(Plan{true, std::string("A"), std::nullopt}));
    EXPECT_EQ(*text, R"({"enabled":true,"primary":"A","backup":null})");

    auto read = plan_from_json(*json::parse_strict(R"({"backup":" B ","extra":1,"enabled":false})"));
    ASSERT_TRUE(read.has_value());
    // Reading keeps the blanks in " B "; trimming is left to normalized(). The missing primary
    // reads as nullopt.
    EXPECT_EQ(*read, (Plan{false, std::nullopt, std::string(" B ")}));
    EXPECT_FALSE(plan_from_json(*json::parse_strict(R"({"primary":"A"})")).has_value());
    EXPECT_FALSE(plan_from_json(*json::parse_strict(R"({"enabled":true,"primary":5})")).has_value());
}

// A keyword may stand anywhere in the name, and Latin letters match in either case. It must be
// complete and unbroken: "Expir" lacks its last letter and "tra ffic" has a blank inside.
TEST(ClaudePlan, InfoNodes) {
    for (std::string_view name : {"剩余流量：10 GB", "套餐到期 2026-01-01", "到期时间", "Traffic left", "EXPIRE soon",
                                  "remaining 3d"}) {
        EXPECT_TRUE(is_info_node(name)) << name;
    }
    for (std::string_view name : {"香港 01", "Expir", "tra ffic"}) EXPECT_FALSE(is_info_node(name)) << name;
}

TEST(ClaudeCandidates, FollowTheCandidateRules) {
    // The expected value holds either the list or the message, so one comparison covers both
    // outcomes.
    struct Case {
        std::string groups;
        std::expected<CandidateList, std::string> expected;
    };
    const auto ok = [](Names names) { return std::expected<CandidateList, std::string>(CandidateList(std::move(names))); };
    const auto none = std::expected<CandidateList, std::string>(CandidateList{});
    const auto err = [](std::string_view text) {
        return std::expected<CandidateList, std::string>(std::unexpect, std::string(text));
    };
    // The group's type must be exactly "select", while a proxy's type may have blanks and
    // capitals, as B's ' HTTP ' does. A member is compared as written, but a proxy answers to both
    // its written and its trimmed name: "B" and "' B '" both find ' B ', while "' A '" finds
    // nothing. Reserved names such as "' direct '" and "Global" are refused despite blanks or
    // case. An empty "use" is harmless, yet a tagged empty one is refused.
    const Case cases[] = {
        {claude_group("A, B, C"), ok({"A", "B", "C"})},
        {claude_group("C, A"), ok({"C", "A"})},
        {claude_group("A", ", use: [], include-all: false"), ok({"A"})},
        {"  - {name: Other, type: select, proxies: [A]}\n", none},
        {"  - {name: Claude, type: Select, proxies: [A]}\n", err("Claude 策略组类型不受支持")},
        {"  - {name: Claude, proxies: [A]}\n", err("Claude 策略组类型不受支持")},
        {"  - {name: Claude, type: ' select', proxies: [A]}\n", err("Claude 策略组类型不受支持")},
        {claude_group("A") + claude_group("B"), err("Claude 策略组重复")},
        {claude_group("A", ", use: [p]"), err("Claude 动态候选组暂不支持保护")},
        {claude_group("A", ", use: !t []"), err("Claude 动态候选组暂不支持保护")},
        {claude_group("A", ", include-all-providers: true"), err("Claude 动态候选组暂不支持保护")},
        {claude_group("A", ", include-all-proxies: !b true"), err("Claude 动态候选组暂不支持保护")},
        {claude_group(""), err("Claude 候选列表缺失")},
        {"  - {name: Claude, type: select}\n", err("Claude 候选列表缺失")},
        {claude_group("A, ' '"), err("Claude 候选名称无效")},
        {claude_group("A, 5"), err("Claude 候选名称无效")},
        {claude_group("' direct '"), err("Claude 候选包含直连或嵌套策略组")},
        {claude_group("Global"), err("Claude 候选包含直连或嵌套策略组")},
        {claude_group("Nested") + "  - {name: Nested, type: select, proxies: [A]}\n", err("Claude 候选包含直连或嵌套策略组")},
        {claude_group("Claude"), err("Claude 候选包含直连或嵌套策略组")},
        {claude_group("Z"), err("Claude 候选节点缺失或重名")},
        {claude_group("Twin"), err("Claude 候选节点缺失或重名")},
        {claude_group("' A '"), err("Claude 候选节点缺失或重名")},
        {claude_group("' B '"), ok({" B "})},
        {claude_group("D"), err("Claude 候选不能是直连节点")},
        {claude_group("S"), err("Claude 候选节点协议不受支持")},
        {claude_group("剩余流量 10G"), err("Claude 候选包含信息节点")},
        {claude_group("Plan Expire 2026"), err("Claude 候选包含信息节点")},
        {claude_group("A, B, A"), err("Claude 候选重复")},
        {"  - {name: Claude, type: select, proxies: [A]}\n  - just text\n", err("策略组格式不正确")},
        // Every group is checked for shape before the "Claude" groups are counted.
        {claude_group("A") + claude_group("B") + "  - just text\n", err("策略组格式不正确")},
    };
    for (const Case& c : cases) {
        const std::string text = profile_with(kProxies, c.groups);
        EXPECT_EQ(claude_candidates(text), c.expected) << c.groups;
    }
}

// A profile with no groups, or with a null in their place, has no candidates and is not an error.
// A root that is a list, broken YAML and bytes that are not UTF-8 all share one message.
TEST(ClaudeCandidates, WholeProfileCases) {
    EXPECT_EQ(candidates_ok("proxies: [{name: A, type: ss}]\n"), CandidateList{});
    EXPECT_EQ(candidates_ok("proxies: [{name: A, type: ss}]\nproxy-groups: ~\n"), CandidateList{});
    EXPECT_EQ(claude_candidates("proxy-groups: {Claude: 1}\n").error(), "策略组格式不正确");
    EXPECT_EQ(claude_candidates("- a\n").error(), "订阅配置格式不正确");
    EXPECT_EQ(claude_candidates("a: [\n").error(), "订阅配置格式不正确");
    EXPECT_EQ(claude_candidates("name: \xFF\n").error(), "订阅配置格式不正确");
    // A proxy named "A" and another named " A " both match the member "A".
    EXPECT_EQ(claude_candidates("proxies: [{name: A, type: ss}, {name: ' A', type: ss}]\n"
                                "proxy-groups: [{name: Claude, type: select, proxies: [A]}]\n")
                  .error(),
              "Claude 候选节点缺失或重名");
    // Proxies that are not a list give no matches.
    EXPECT_EQ(claude_candidates("proxies: {A: 1}\nproxy-groups: [{name: Claude, type: select, proxies: [A]}]\n").error(),
              "Claude 候选节点缺失或重名");
}

// The comment and the odd spacing in the text would not survive parsing and writing, so an exact
// match shows that the input itself is returned.
TEST(ApplyClaudeProtection, DisabledPlanWithoutMarkerReturnsTheTextUnchanged) {
    const std::string text = "# keep me\nproxies:   [{name: A, type: ss}]   # odd spacing\nrules: ['MATCH,DIRECT']\n";
    const auto out = apply_claude_protection(text, Plan{false, std::string("  "), std::nullopt});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, text);
    // Even text that is not YAML passes through untouched.
    EXPECT_EQ(apply_claude_protection("{{{ not yaml", Plan{}), "{{{ not yaml");
    // The byte 0xFF cannot occur in UTF-8, and such input is refused even when there would be
    // nothing to change.
    EXPECT_EQ(apply_claude_protection("\xFF", Plan{}).error(), "订阅配置格式不正确");
}

// The marker's name occurs here only as a proxy name and a group member, not as a key. The profile
// is still parsed and written again, which changes its spacing, but there is no protection to
// undo, so both texts must read as equal trees.
TEST(ApplyClaudeProtection, DisabledPlanRewritesWhenTheMarkerTextAppears) {
    const std::string text =
        "proxies:   [{name: 'x-tolvane-claude-protection-v1', type: ss}]\nproxy-groups: [{name: G, type: select, "
        "proxies: ['x-tolvane-claude-protection-v1']}]\n";
    const auto out = apply_claude_protection(text, Plan{});
    ASSERT_TRUE(out.has_value());
    EXPECT_NE(*out, text);
    EXPECT_EQ(*read_document(*out), *read_document(text));
}

TEST(ApplyClaudeProtection, UndoesAnEarlierProtection) {
    // The marker keeps the group as it was, a select over A and C, while the list holds the
    // protected form with only REJECT in it.
    const std::string text =
        "x-tolvane-claude-protection-v1:\n  group: {name: Claude, type: select, proxies: [A, C]}\n"
        "proxies:\n" + std::string(kProxies) +
        "proxy-groups:\n  - {name: Proxy, type: select, proxies: [Claude]}\n"
        "  - {name: Claude, type: fallback, proxies: [REJECT]}\nrules: ['MATCH,Proxy']\n";
    const auto restored = apply_claude_protection(text, Plan{});
    ASSERT_TRUE(restored.has_value());
    // The keys were marker, proxies, proxy-groups, rules. Removing the first by moving the last
    // into its place gives rules, proxies, proxy-groups.
    const Node root = *read_document(*restored);
    EXPECT_EQ(key_text(root.key_at(0)), "rules");  // the last key moved into the marker's place
    EXPECT_FALSE(root.contains(kClaudeProtectionMarker));
    // The restored group goes back to index 1, behind "Proxy", where the protected one stood.
    const Node& claude = root.plain_get("proxy-groups")->items()[1];
    EXPECT_EQ(*claude.text_field("type"), "select");
    // Reading candidates from the still protected text gives the saved members A and C, not the
    // REJECT of the group in the list.
    EXPECT_EQ(candidates_ok(text), CandidateList(Names{"A", "C"}));

    // Enabling again protects the restored group.
    const auto protected_text = apply_claude_protection(text, Plan{true, std::string("C"), std::nullopt});
    ASSERT_TRUE(protected_text.has_value());
    const Node again = *read_document(*protected_text);
    EXPECT_EQ(*again.plain_get("proxy-groups")->items()[1].text_field("type"), "fallback");
}

TEST(ApplyClaudeProtection, BrokenMarkers) {
    const std::string groups = "proxy-groups: [{name: Claude, type: fallback, proxies: [A]}]\nproxies: [{name: A, type: ss}]\n";
    // A null marker, a saved group that is a list, and a marker without "group" are all reported
    // as damaged, though the rest of the profile is well formed.
    for (std::string_view marker : {"x-tolvane-claude-protection-v1: ~\n", "x-tolvane-claude-protection-v1: {group: [A]}\n",
                                    "x-tolvane-claude-protection-v1: {other: {}}\n"}) {
        EXPECT_EQ(apply_claude_protection(std::string(marker) + groups, Plan{}).error(), "Claude 保护配置损坏") << marker;
    }
    // The marker is sound from here on, but the profile has no "Claude" group that the saved one
    // could replace: no groups key, an empty list, then only another name.
    const std::string marker = "x-tolvane-claude-protection-v1: {group: {name: Claude, type: select, proxies: [A]}}\n";
    EXPECT_EQ(apply_claude_protection(marker + "proxies: [{name: A, type: ss}]\n", Plan{}).error(), "Claude 保护配置损坏");
    EXPECT_EQ(apply_claude_protection(marker + "proxy-groups: []\n", Plan{}).error(), "Claude 保护配置损坏");
    EXPECT_EQ(apply_claude_protection(marker + "proxy-groups: [{name: Other, type: select}]\n", Plan{}).error(),
              "Claude 保护配置损坏");
    // A group that is not a mapping is reported first, even though a "Claude" group follows it.
    EXPECT_EQ(apply_claude_protection(marker + "proxy-groups: [5, {name: Claude}]\n", Plan{}).error(), "策略组格式不正确");
}

TEST(ApplyClaudeProtection, WritesTheFallbackGroupInPlace) {
    // The "Claude" group stands between two others, so the checks at index 1 and 2 would notice if
    // it were moved or appended.
    const std::string text = profile_with(kProxies, "  - {name: Proxy, type: select, proxies: [Claude, A]}\n" +
                                                        claude_group("A, ' B ', C") +
                                                        "  - {name: Last, type: select, proxies: [C]}\n");
    struct Case {
        Plan plan;
        Names members;
    };
    // Z is no candidate and is dropped; with neither exit found, REJECT fills the group.
    const Case cases[] = {
        {Plan{true, std::string("A"), std::string("C")}, {"A", "C"}},
        {Plan{true, std::string("A"), std::string("Z")}, {"A"}},
        {Plan{true, std::string("Y"), std::string("Z")}, {"REJECT"}},
        {Plan{true, std::string("B"), std::nullopt}, {"REJECT"}},  // the candidate is " B " as written
    };
    for (const Case& c : cases) {
        const auto out = apply_claude_protection(text, c.plan);
        ASSERT_TRUE(out.has_value()) << out.error();
        const Node root = *read_document(*out);
        const Node& groups = *root.plain_get("proxy-groups");
        ASSERT_EQ(groups.size(), 3u);
        EXPECT_EQ(*groups.items()[2].text_field("name"), "Last");
        // The expected group comes from the same builder as the output, so this checks only
        // members and position. The fields themselves are checked by the exact text below.
        Node expected = claude_fallback_group(c.members);
        EXPECT_EQ(groups.items()[1], expected);
    }
    const Node group = claude_fallback_group({"A"});
    // Compares exact text, which also fixes the key order. The status is held as text, so the
    // writer puts 204 in quotes while the real numbers stay bare.
    const auto written = write_document(group);
    EXPECT_EQ(*written,
              "name: Claude\ntype: fallback\nproxies:\n- A\nurl: https://www.gstatic.com/generate_204\ninterval: 600\n"
              "timeout: 5000\nmax-failed-times: 2\nlazy: true\nexpected-status: '204'\nempty-fallback: REJECT\n"
              "fail-closed: true\n");
}

TEST(ApplyClaudeProtection, Failures) {
    struct Case {
        std::string text;
        Plan plan;
        std::string error;
    };
    // A missing group list and a list without "Claude" give the same message. The last row has a
    // faulty plan and a profile without the group; the plan's error is the one reported, once "A "
    // has been trimmed to equal "A".
    const Case cases[] = {
        {"proxies: [{name: A, type: ss}]\n", Plan{true, std::string("A"), std::nullopt}, "订阅没有 Claude 策略组"},
        {profile_with(kProxies, "  - {name: G, type: select, proxies: [A]}\n"), Plan{true, std::string("A"), std::nullopt},
         "订阅没有 Claude 策略组"},
        {profile_with(kProxies, claude_group("A, A")), Plan{true, std::string("A"), std::nullopt}, "Claude 候选重复"},
        {profile_with(kProxies, claude_group("A")), Plan{true, std::string(" "), std::nullopt}, "请选择 Claude 主出口"},
        {"- not a mapping\n", Plan{true, std::string("A"), std::nullopt}, "订阅配置格式不正确"},
        {"proxies: x\n", Plan{true, std::string("A"), std::string("A ")}, "备用出口不能与主出口相同"},
    };
    for (const Case& c : cases) {
        const auto out = apply_claude_protection(c.text, c.plan);
        ASSERT_FALSE(out.has_value()) << c.text;
        EXPECT_EQ(out.error(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace corvent::profile
