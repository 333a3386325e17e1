/*
 * Checks how a controller route becomes an HTTP request and how it travels as JSON. A route first
 * passes the name and value bounds in route_request, which yields a method, unencoded path
 * segments, query pairs and an optional body; build_request_url then does the percent-encoding.
 * Separately, route_to_json and route_from_json must be exact inverses for the listed routes. The
 * tests are mostly tables, so a new route or bound is covered by adding a row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvent/mihomo/controller_client.hpp"
#include "corvent/mihomo/controller_route.hpp"

namespace corvent::mihomo {
namespace {

using json::Json;

// Names of 1 to 256 ASCII characters pass, and control characters are refused, including DEL and
// the C1 range that UTF-8 writes in two bytes. "." and ".." are refused because a URL path gives
// them the meaning of current and parent directory; "..." has no such meaning and passes. Slashes
// and percent signs are allowed, since they are encoded later.
TEST(ControllerRouteNames, AcceptsOnlyNamesWithinTheRule) {
    // A \x escape swallows every hex digit that follows it, so the text right after one must not
    // begin with 0-9 or a-f.
    const struct {
        std::string name;
        bool accepted;
    } cases[] = {
        {std::string(256, 'a'), true},
        {std::string(257, 'a'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"...", true},
        {"line\nfeed", false},
        {"tab\there", false},
        {"del\x7f", false},
        {"next\xc2\x85line", false},   // U+0085
        {"nbsp\xc2\xa0ok", true},      // U+00A0 is above the C1 range
        {"bad\xff", false},            // not UTF-8
        {"香港 01 / fast", true},
        {"100%", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_accepted_name(c.name), c.accepted) << c.name;
}

// Segments are expected as plain text: "hk/1" keeps its slash here, because encoding belongs to
// build_request_url. Just the routes that select a node or set the mode carry a body.
TEST(ControllerRouteRequest, BuildsTheHttpFormOfEveryRoute) {
    const std::string url = "https://example.com/generate_204";
    const struct {
        ControllerRoute route;
        ControllerRequest request;
    } cases[] = {
        {routes::SelectedMember{"Proxy"}, {HttpMethod::Get, {"proxies", "Proxy"}, {}, std::nullopt}},
        {routes::SelectNode{"Proxy", "hk 1"}, {HttpMethod::Put, {"proxies", "Proxy"}, {}, Json{{"name", "hk 1"}}}},
        {routes::Delay{"hk/1", url, 5000},
         {HttpMethod::Get, {"proxies", "hk/1", "delay"}, {{"timeout", "5000"}, {"url", url}}, std::nullopt}},
        {routes::Connections{}, {HttpMethod::Get, {"connections"}, {}, std::nullopt}},
        {routes::CloseConnection{"0a-F9"}, {HttpMethod::Delete, {"connections", "0a-F9"}, {}, std::nullopt}},
        {routes::RouteMode{}, {HttpMethod::Get, {"configs"}, {}, std::nullopt}},
        {routes::SetRouteMode{RouteMode::Global}, {HttpMethod::Patch, {"configs"}, {}, Json{{"mode", "global"}}}},
        {routes::SetRouteMode{RouteMode::Rule}, {HttpMethod::Patch, {"configs"}, {}, Json{{"mode", "rule"}}}},
        {routes::RuleProviders{}, {HttpMethod::Get, {"providers", "rules"}, {}, std::nullopt}},
        {routes::UpdateRuleProvider{"ads"}, {HttpMethod::Put, {"providers", "rules", "ads"}, {}, std::nullopt}},
    };
    for (const auto& c : cases) {
        const auto request = route_request(c.route);
        // The tag in the message tells which row failed, and ASSERT keeps *request from being read
        // when there is no value.
        ASSERT_TRUE(request.has_value()) << route_tag(c.route);
        EXPECT_EQ(*request, c.request) << route_tag(c.route);
    }
}

TEST(ControllerRouteRequest, RefusesValuesOutsideTheirBounds) {
    const std::string ok_url = "https://example.com/generate_204";
    const std::vector<std::pair<ControllerRoute, bool>> cases = {
        {routes::Delay{"n", ok_url, 249}, false},
        {routes::Delay{"n", ok_url, 250}, true},
        {routes::Delay{"n", ok_url, 15000}, true},
        {routes::Delay{"n", ok_url, 15001}, false},
        {routes::Delay{"n", std::string("http://example.com/"), 5000}, false},
        {routes::Delay{"n", std::string("https:/"), 5000}, false},  // 7 bytes
        {routes::Delay{"n", std::string("https://"), 5000}, true},  // 8 bytes
        {routes::Delay{"n", "https://e.com/" + std::string(498, 'a'), 5000}, true},   // 512 bytes
        {routes::Delay{"n", "https://e.com/" + std::string(499, 'a'), 5000}, false},  // 513 bytes
        {routes::Delay{"n", std::string("https://e.com/a b"), 5000}, false},
        {routes::Delay{"n", std::string("https://e.com/a\xc2\xa0"), 5000}, false},      // no-break space
        {routes::Delay{"n", std::string("https://e.com/\xe2\x80\x83"), 5000}, false},  // em space
        {routes::Delay{"n", std::string("https://e.com/\xe9\xa6\x99"), 5000}, true},
        {routes::Delay{"", ok_url, 5000}, false},
        {routes::CloseConnection{std::string(64, 'a')}, true},
        {routes::CloseConnection{std::string(65, 'a')}, false},
        {routes::CloseConnection{"g"}, false},
        {routes::CloseConnection{""}, false},
        {routes::CloseConnection{"1/2"}, false},
        {routes::SelectedMember{std::string(257, 'x')}, false},
        {routes::SelectNode{"Proxy", ".."}, false},
        {routes::SelectNode{"a\nb", "node"}, false},
        {routes::UpdateRuleProvider{"."}, false},
    };
    for (const auto& [route, accepted] : cases) {
        // The whole route is printed, because its tag alone wouldn't tell the many delay rows
        // apart.
        EXPECT_EQ(route_request(route).has_value(), accepted) << route_to_json(route).dump();
    }
}

TEST(ControllerRouteRequest, DelayWithoutUrlUsesTheDefaultAddress) {
    const auto request = route_request(routes::Delay{"n", std::nullopt, 300});
    ASSERT_TRUE(request);
    // The query is an ordered list with timeout first and url second, hence index 1.
    EXPECT_EQ(request->query[1].second, kDefaultDelayTestUrl);
    // The second argument replaces the built-in default for a route that has no address of its
    // own.
    const auto local = route_request(routes::Delay{"n", std::nullopt, 300}, "https://127.0.0.1:9/generate_204");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->query[1].second, "https://127.0.0.1:9/generate_204");
}

// 1048576 is 1024 * 1024 bytes and 65536 is 64 * 1024.
TEST(ControllerRouteRequest, ReplyLimitIsLargeOnlyForTheConnectionList) {
    EXPECT_EQ(reply_limit(routes::Connections{}), 1048576u);
    EXPECT_EQ(reply_limit(routes::RuleProviders{}), 65536u);
    EXPECT_EQ(reply_limit(routes::CloseConnection{"1"}), 65536u);
}

// A space becomes %20 in the path but + in the query, so the two need different encoders. In the
// path the slash must become %2F, or one name would split into two segments, and the percent sign
// becomes %25, so that "%d" stays literal text.
TEST(ControllerRouteUrl, EncodesEachNameAsOneSegmentAndTheQueryAsAForm) {
    const ControllerRequest request{HttpMethod::Get,
                                    {"proxies", "a b/c%d?#", "delay"},
                                    {{"timeout", "5000"}, {"url", "https://e.com/x?a=b c"}},
                                    std::nullopt};
    EXPECT_EQ(build_request_url("http://127.0.0.1:9090/", request),
              "http://127.0.0.1:9090/proxies/a%20b%2Fc%25d%3F%23/delay"
              "?timeout=5000&url=https%3A%2F%2Fe.com%2Fx%3Fa%3Db+c");
    // Non-ASCII names are encoded byte by byte from UTF-8, so each of these two characters gives
    // three escapes.
    const ControllerRequest unicode{HttpMethod::Get, {"proxies", "香港"}, {}, std::nullopt};
    EXPECT_EQ(build_request_url("http://127.0.0.1:1/", unicode), "http://127.0.0.1:1/proxies/%E9%A6%99%E6%B8%AF");
}

// Each row is checked in both directions, and the text is compared exactly, so key order counts.
// An absent address is written as an explicit null.
TEST(ControllerRoutePipeForm, RoundTripsEveryRoute) {
    const std::vector<std::pair<ControllerRoute, std::string>> cases = {
        {routes::SelectedMember{"G"}, R"({"route":"selectedMember","group":"G"})"},
        {routes::SelectNode{"G", "N"}, R"({"route":"selectNode","group":"G","node":"N"})"},
        {routes::Delay{"N", std::nullopt, 300}, R"({"route":"delay","node":"N","url":null,"timeoutMs":300})"},
        {routes::Delay{"N", std::string("https://x"), 300},
         R"({"route":"delay","node":"N","url":"https://x","timeoutMs":300})"},
        {routes::Connections{}, R"({"route":"connections"})"},
        {routes::CloseConnection{"ab"}, R"({"route":"closeConnection","id":"ab"})"},
        {routes::RouteMode{}, R"({"route":"routeMode"})"},
        {routes::SetRouteMode{RouteMode::Global}, R"({"route":"setRouteMode","mode":"global"})"},
        {routes::RuleProviders{}, R"({"route":"ruleProviders"})"},
        {routes::UpdateRuleProvider{"p"}, R"({"route":"updateRuleProvider","name":"p"})"},
    };
    for (const auto& [route, text] : cases) {
        EXPECT_EQ(route_to_json(route).dump(), text);
        const auto parsed = route_from_json(json::parse_strict(text).value());
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(*parsed, route);
    }
    // "url" may also be left out.
    const auto without_url = route_from_json(Json::parse(R"({"route":"delay","node":"N","timeoutMs":300})"));
    ASSERT_TRUE(without_url);
    EXPECT_EQ(*without_url, (ControllerRoute{routes::Delay{"N", std::nullopt, 300}}));
}

// The key set is strict: a missing key, an additional one or an unknown route fails. Numbers
// follow the same rule as in the replies, so 3.0, -1 and 4294967296 are refused as timeouts.
TEST(ControllerRoutePipeForm, RefusesMalformedObjects) {
    const char* cases[] = {
        R"({"route":"selectedMember"})",
        R"({"route":"selectedMember","group":"G","extra":1})",
        R"({"route":"connections","id":"1"})",
        R"({"route":"delay","node":"N","url":null,"timeoutMs":3.0})",
        R"({"route":"delay","node":"N","url":null,"timeoutMs":-1})",
        R"({"route":"delay","node":"N","url":null,"timeoutMs":4294967296})",
        R"({"route":"delay","node":"N","url":5,"timeoutMs":300})",
        R"({"route":"setRouteMode","mode":"direct"})",
        R"({"route":"selectNode","group":"G","node":7})",
        R"({"route":"reboot"})",
        R"({"group":"G"})",
        R"(["selectedMember"])",
    };
    for (const char* text : cases) {
        // Every text here is well-formed JSON, so value() succeeds and the refusal has to come
        // from route_from_json.
        EXPECT_FALSE(route_from_json(json::parse_strict(text).value()).has_value()) << text;
    }
}

}  // namespace
}  // namespace corvent::mihomo
