/*
 * Checks the three forms of a helper request: the JSON text that parse_request reads into a
 * Request, the compact JSON made from request_to_json, and the readable text from debug_form. The
 * parsing tests compare whole Request values, and an empty optional marks a body that must be
 * rejected. The writing test compares exact text and then parses it again, which ties the writer
 * to the reader.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "corvent/helper/request.hpp"

namespace corvent::helper {
namespace {

namespace routes = mihomo::routes;

// The body is an owning string because the controller cases are put together at run time and would
// leave a view dangling.
struct ParseCase {
    std::string body;
    std::optional<Request> request;  // nullopt: malformed
};

// Numbers must be written as integers from 0 to 4294967295, the largest 32-bit unsigned value:
// 4294967296 is refused, and so are 3.0 and 3e0 although they equal 3. Parsing does not judge the
// version, so 2 reads as well as 3. Type names match exactly, including case, and nothing but one
// JSON object may be in the body.
TEST(RequestParse, ReadsEveryKindStrictly) {
    // Kinds with fields, hello and startTun, refuse unknown ones, while stop and status ignore
    // extras. A repeated key is refused even for stop. The \n inside these raw strings is a JSON
    // escape, which is why the expected profile holds a real line break.
    const std::vector<ParseCase> cases = {
        {R"({"type":"hello","clientVersion":3})", requests::Hello{3}},
        {R"({"type":"hello","clientVersion":2})", requests::Hello{2}},
        {R"({"type":"hello","clientVersion":4294967295})", requests::Hello{4294967295u}},
        {R"({"type":"hello","clientVersion":4294967296})", std::nullopt},
        {R"({"type":"hello","clientVersion":3.0})", std::nullopt},
        {R"({"type":"hello","clientVersion":3e0})", std::nullopt},
        {R"({"type":"hello","clientVersion":-1})", std::nullopt},
        {R"({"type":"hello","clientVersion":"3"})", std::nullopt},
        {R"({"type":"hello"})", std::nullopt},
        {R"({"type":"hello","clientVersion":3,"extra":true})", std::nullopt},
        {R"({"type":"hello","clientVersion":3,"clientVersion":3})", std::nullopt},
        {R"({"type":"startTun","profileYaml":"mixed-port: 1\n"})", requests::StartTun{"mixed-port: 1\n"}},
        {R"({"type":"startTun","profileYaml":""})", requests::StartTun{""}},
        {R"({"type":"startTun","profileYaml":null})", std::nullopt},
        {R"({"type":"startTun","profileYaml":"a","mode":"tun"})", std::nullopt},
        {R"({"type":"stop"})", requests::Stop{}},
        {R"({"type":"stop","extra":[1,2]})", requests::Stop{}},
        {R"({"type":"status","clientVersion":3})", requests::Status{}},
        {R"({"type":"endpoint"})", requests::Endpoint{}},
        {R"({"type":"recover"})", requests::Recover{}},
        {R"({"type":"selfUpdate"})", requests::SelfUpdate{}},
        {R"({"type":"stop","type":"stop"})", std::nullopt},
        {R"({"type":"Stop"})", std::nullopt},
        {R"({"type":"self_update"})", std::nullopt},
        {R"({"type":3})", std::nullopt},
        {R"({"kind":"stop"})", std::nullopt},
        {R"(["stop"])", std::nullopt},
        {R"("stop")", std::nullopt},
        {"", std::nullopt},
        {R"({"type":"stop"} {"type":"stop"})", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_request(c.body);
        ASSERT_EQ(parsed.has_value(), c.request.has_value()) << c.body;
        // For a malformed case both sides are empty at this point, and there is nothing to
        // dereference.
        if (parsed) {
            EXPECT_EQ(*parsed, *c.request) << c.body;
        }
    }
}

// The inner route is stricter than the outer kinds without fields: connections with an extra id is
// refused, whereas stop with an extra is not. For delay, a missing url and a null url both read as
// no url, but timeoutMs is required and has the same 32-bit limit. Only global and rule are
// accepted as modes.
TEST(RequestParse, ReadsControllerRoutesByTheEngineRules) {
    // Wraps a route and closes the outer object, so {"route":"routeMode"} becomes
    // {"type":"controller","route":{"route":"routeMode"}}. The last two bodies are written out in
    // full because their outer object is what is wrong.
    const auto controller = [](const char* route) { return std::string(R"({"type":"controller","route":)") + route + "}"; };
    const std::vector<ParseCase> cases = {
        {controller(R"({"route":"selectNode","group":"G","node":"N"})"), requests::Controller{routes::SelectNode{"G", "N"}}},
        {controller(R"({"route":"selectedMember","group":"G"})"), requests::Controller{routes::SelectedMember{"G"}}},
        {controller(R"({"route":"delay","node":"n","timeoutMs":5000})"),
         requests::Controller{routes::Delay{"n", std::nullopt, 5000}}},
        {controller(R"({"route":"delay","node":"n","url":null,"timeoutMs":5000})"),
         requests::Controller{routes::Delay{"n", std::nullopt, 5000}}},
        {controller(R"({"route":"delay","node":"n","url":"https://e.com/","timeoutMs":4294967295})"),
         requests::Controller{routes::Delay{"n", "https://e.com/", 4294967295u}}},
        {controller(R"({"route":"delay","node":"n","url":null,"timeoutMs":4294967296})"), std::nullopt},
        {controller(R"({"route":"delay","node":"n","url":null,"timeoutMs":5000.0})"), std::nullopt},
        {controller(R"({"route":"delay","node":"n","url":null,"timeoutMs":-1})"), std::nullopt},
        {controller(R"({"route":"delay","node":"n","url":null})"), std::nullopt},
        {controller(R"({"route":"connections"})"), requests::Controller{routes::Connections{}}},
        {controller(R"({"route":"connections","id":"1"})"), std::nullopt},
        {controller(R"({"route":"closeConnection","id":"ab-1"})"), requests::Controller{routes::CloseConnection{"ab-1"}}},
        {controller(R"({"route":"routeMode"})"), requests::Controller{routes::RouteMode{}}},
        {controller(R"({"route":"setRouteMode","mode":"global"})"),
         requests::Controller{routes::SetRouteMode{mihomo::RouteMode::Global}}},
        {controller(R"({"route":"setRouteMode","mode":"rule"})"),
         requests::Controller{routes::SetRouteMode{mihomo::RouteMode::Rule}}},
        {controller(R"({"route":"setRouteMode","mode":"direct"})"), std::nullopt},
        {controller(R"({"route":"ruleProviders"})"), requests::Controller{routes::RuleProviders{}}},
        {controller(R"({"route":"updateRuleProvider","name":"ads"})"), requests::Controller{routes::UpdateRuleProvider{"ads"}}},
        {controller(R"({"route":"selectNode","group":"G","group":"H","node":"N"})"), std::nullopt},
        {controller(R"({"route":"reboot"})"), std::nullopt},
        {controller(R"("connections")"), std::nullopt},
        {R"({"type":"controller"})", std::nullopt},
        {R"({"type":"controller","route":{"route":"connections"},"extra":1})", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_request(c.body);
        ASSERT_EQ(parsed.has_value(), c.request.has_value()) << c.body;
        if (parsed) {
            EXPECT_EQ(*parsed, *c.request) << c.body;
        }
    }
}

// Text is compared exactly, so field order and the lack of spaces are part of the expectation. An
// absent url is written as null instead of being left out, and the reader takes that back as
// absent.
TEST(RequestWrite, WritesTheWireFormThatReadsBack) {
    const struct {
        Request request;
        std::string wire;
    } cases[] = {
        {requests::Hello{3}, R"({"type":"hello","clientVersion":3})"},
        {requests::StartTun{"port: 1\n"}, R"({"type":"startTun","profileYaml":"port: 1\n"})"},
        {requests::Stop{}, R"({"type":"stop"})"},
        {requests::Status{}, R"({"type":"status"})"},
        {requests::Endpoint{}, R"({"type":"endpoint"})"},
        {requests::Recover{}, R"({"type":"recover"})"},
        {requests::SelfUpdate{}, R"({"type":"selfUpdate"})"},
        {requests::Controller{routes::SelectNode{"G", "N"}},
         R"({"type":"controller","route":{"route":"selectNode","group":"G","node":"N"}})"},
        {requests::Controller{routes::Delay{"n", std::nullopt, 300}},
         R"({"type":"controller","route":{"route":"delay","node":"n","url":null,"timeoutMs":300}})"},
    };
    for (const auto& c : cases) {
        const auto wire = json::dump_compact(request_to_json(c.request));
        ASSERT_TRUE(wire);
        EXPECT_EQ(*wire, c.wire);
        // The optional result is compared directly with the request, so a body that fails to parse
        // counts as unequal and needs no separate check.
        EXPECT_EQ(parse_request(*wire), c.request) << c.wire;
    }
}

// The profile may hold passwords, so only its size is shown: "password: hunter2" is 10 + 7 = 17
// bytes. Other strings appear quoted, with inner quotes escaped and non-ASCII text unchanged. An
// optional url prints as None or Some(...), and a kind without fields prints as its bare name.
TEST(RequestDebugForm, NamesTheKindAndFieldsButNotTheProfile) {
    const struct {
        Request request;
        std::string form;
    } cases[] = {
        {requests::Hello{3}, "Hello { client_version: 3 }"},
        {requests::StartTun{"password: hunter2"}, "StartTun { profile_yaml: <17 bytes> }"},
        {requests::SelfUpdate{}, "SelfUpdate"},
        {requests::Controller{routes::Delay{"香港", std::nullopt, 300}},
         R"(Controller { route: Delay { node: "香港", url: None, timeout_ms: 300 } })"},
        {requests::Controller{routes::Delay{"n", "https://e.com/\"", 300}},
         R"(Controller { route: Delay { node: "n", url: Some("https://e.com/\""), timeout_ms: 300 } })"},
        {requests::Controller{routes::SetRouteMode{mihomo::RouteMode::Global}},
         "Controller { route: SetRouteMode { mode: Global } }"},
        {requests::Controller{routes::RuleProviders{}}, "Controller { route: RuleProviders }"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_form(c.request), c.form);
}

}  // namespace
}  // namespace corvent::helper
