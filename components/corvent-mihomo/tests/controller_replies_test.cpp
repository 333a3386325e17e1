/*
 * Feeds literal JSON bodies to the reply parsers and checks both the values they extract and the
 * bodies they refuse. Each parser returns either a value or an error, so the refusal cases look at
 * has_value() and the accepted ones unwrap the result. The tests share no state and need neither a
 * server nor a transport.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvent/mihomo/controller_replies.hpp"

namespace corvent::mihomo {
namespace {

// The limit is that of an unsigned 32-bit number: 4294967295 is the largest accepted, and
// 4294967296 is refused instead of wrapping to 0. 12.0 and 1e2 are whole in value but written as
// floating-point numbers, so they are refused too. The first case shows that an unrelated
// fractional field does no harm.
TEST(ControllerReplies, NumbersMustBeWholeAndInRange) {
    const struct {
        const char* body;
        std::optional<std::uint32_t> delay;
    } cases[] = {
        {R"({"delay":12,"meanDelay":3.5})", 12u},
        {R"({"delay":4294967295})", 4294967295u},
        {R"({"delay":4294967296})", std::nullopt},
        {R"({"delay":12.0})", std::nullopt},
        {R"({"delay":12.5})", std::nullopt},
        {R"({"delay":1e2})", std::nullopt},
        {R"({"delay":-1})", std::nullopt},
        {R"({"delay":"12"})", std::nullopt},
        {R"({"delay":null})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([12])", std::nullopt},
        {"", std::nullopt},
        {R"({"delay":12} trailing)", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto delay = parse_delay(c.body);
        if (c.delay) {
            // ASSERT stops the test here, because reading *delay without a value would be
            // undefined.
            ASSERT_TRUE(delay.has_value()) << c.body;
            EXPECT_EQ(*delay, *c.delay);
        } else {
            ASSERT_FALSE(delay.has_value()) << c.body;
            EXPECT_EQ(delay.error(), ControllerError::invalid_response());
        }
    }
}

// The mode is matched exactly, so "Rule" with a capital fails just like an unknown mode. Other
// fields such as port are passed over.
TEST(ControllerReplies, ConfigModeAcceptsOnlyRuleAndGlobal) {
    EXPECT_EQ(parse_config_mode(R"({"port":0,"mode":"global"})").value(), RouteMode::Global);
    EXPECT_EQ(parse_config_mode(R"({"mode":"rule"})").value(), RouteMode::Rule);
    EXPECT_FALSE(parse_config_mode(R"({"mode":"direct"})").has_value());
    EXPECT_FALSE(parse_config_mode(R"({"mode":"Rule"})").has_value());
    EXPECT_FALSE(parse_config_mode(R"({})").has_value());
}

TEST(ControllerReplies, GroupNowIsRequiredText) {
    EXPECT_EQ(parse_group_now(R"({"name":"G","now":"hk 1","all":["hk 1"]})").value(), "hk 1");
    EXPECT_FALSE(parse_group_now(R"({"name":"G"})").has_value());
    EXPECT_FALSE(parse_group_now(R"({"now":1})").has_value());
    EXPECT_FALSE(parse_group_now("").has_value());
}

// The elements of the list are counted without being examined, so an object, a number and a string
// make 3. A null or absent list counts as 0, while an object in its place fails the reply. Totals
// use the full unsigned 64-bit range.
TEST(ControllerReplies, TrafficCountsTheConnectionList) {
    EXPECT_EQ(parse_traffic(R"({"uploadTotal":5,"downloadTotal":7,"connections":[{},1,"x"]})").value(),
              (TrafficSnapshot{5, 7, 3}));
    EXPECT_EQ(parse_traffic(R"({"uploadTotal":5,"downloadTotal":7,"connections":null})").value(),
              (TrafficSnapshot{5, 7, 0}));
    EXPECT_EQ(parse_traffic(R"({"uploadTotal":18446744073709551615,"downloadTotal":0})").value(),
              (TrafficSnapshot{18446744073709551615ull, 0, 0}));
    EXPECT_FALSE(parse_traffic(R"({"downloadTotal":7})").has_value());
    EXPECT_FALSE(parse_traffic(R"({"uploadTotal":-5,"downloadTotal":7})").has_value());
    EXPECT_FALSE(parse_traffic(R"({"uploadTotal":5,"downloadTotal":7,"connections":{}})").has_value());
    // The text is compared exactly, so the order of the keys is part of what is checked.
    EXPECT_EQ(TrafficSnapshot({1, 2, 3}).to_json().dump(), R"({"uploadTotal":1,"downloadTotal":2,"connectionCount":3})");
    EXPECT_EQ(NodeDelay({"hk", 42}).to_json().dump(), R"({"nodeName":"hk","delayMs":42})");
}

TEST(ControllerReplies, RuleProvidersAreSortedCappedAndJudged) {
    json::Json providers = json::Json::object();
    // Inserted from p69 down to p00, so a sorted result can't come from the order of insertion.
    for (int i = 69; i >= 0; --i) {
        char name[8];
        // The zero padding makes text order agree with number order: "p02" sorts before "p10".
        std::snprintf(name, sizeof name, "p%02d", i);
        providers[name] = {{"ruleCount", i}, {"vehicleType", "File"}};
    }
    providers["p00"] = {{"ruleCount", 0}, {"vehicleType", "HTTP"}};
    providers["p01"] = {{"ruleCount", 0}, {"vehicleType", "file"}};
    providers["p02"] = {{"vehicleType", "http"}};  // count absent reads as 0
    const auto statuses = parse_rule_providers(json::Json{{"providers", providers}}.dump());
    ASSERT_TRUE(statuses.has_value());
    // Of 70 providers the result keeps p00 to p63, which shows that sorting comes before the cut;
    // cutting first could have dropped p00.
    ASSERT_EQ(statuses->size(), 64u);
    // The last field is true for an HTTP provider with no rules, whatever the case of the type.
    // p01 has no rules either but is a file provider, so it stays false.
    EXPECT_EQ(statuses->front(), (RuleProviderStatus{"p00", 0, true}));
    EXPECT_EQ((*statuses)[1], (RuleProviderStatus{"p01", 0, false}));
    EXPECT_EQ((*statuses)[2], (RuleProviderStatus{"p02", 0, true}));
    EXPECT_EQ(statuses->back(), (RuleProviderStatus{"p63", 63, false}));

    EXPECT_TRUE(parse_rule_providers(R"({"providers":null})").value().empty());
    EXPECT_TRUE(parse_rule_providers(R"({})").value().empty());
    // One bad entry fails the whole reply; it is not skipped.
    EXPECT_FALSE(parse_rule_providers(R"({"providers":{"a":{"ruleCount":1.5}}})").has_value());
    EXPECT_FALSE(parse_rule_providers(R"({"providers":{"a":{"ruleCount":4294967296}}})").has_value());
    EXPECT_FALSE(parse_rule_providers(R"({"providers":[]})").has_value());
}

// A connection without chains gets an empty list, but a missing id or a chain element that isn't
// text fails the whole list.
TEST(ControllerReplies, ConnectionListNeedsIdsAndTextChains) {
    const auto list = parse_connection_list(R"({"connections":[{"id":"a","chains":["n","G"]},{"id":"b"}]})");
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].chains, (std::vector<std::string>{"n", "G"}));
    EXPECT_TRUE((*list)[1].chains.empty());
    EXPECT_TRUE(parse_connection_list(R"({"connections":null})").value().empty());
    EXPECT_FALSE(parse_connection_list(R"({"connections":[{"chains":[]}]})").has_value());
    EXPECT_FALSE(parse_connection_list(R"({"connections":[{"id":"a","chains":[1]}]})").has_value());
}

}  // namespace
}  // namespace corvent::mihomo
