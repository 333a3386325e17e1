// The stand-in's test routes that shape node and group behaviour and record
// what a client asked: planned delay-test failures, selections a group
// ignores, and the request log.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "corvent/base/json.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "standin_harness.hpp"

namespace standin::testing {
namespace {

using namespace std::chrono_literals;
using corvent::json::Json;

// Drives a running StandinCore over HTTP and checks that settings sent to its /x-standin routes
// show up in later answers from the ordinary /proxies routes. The tests share no state: each
// starts its own core from this profile, so planned failures, selections and log entries end with
// the test. The setting suites work in two steps, a PUT to the hook and then an observation,
// either a delay test or a selection read back through the group's "now". Log tests that compare
// the whole log clear it first, because starting the core already leaves entries in it.
const char* kProfile = R"(mixed-port: {mixed}
external-controller: 127.0.0.1:{controller}
secret: {secret}
proxies:
  - {name: fast, type: ss, server: 127.0.0.1, port: 1, x-standin-delay: 30}
  - {name: other, type: ss, server: 127.0.0.1, port: 1, x-standin-delay: 40}
  - {name: slow, type: ss, server: 127.0.0.1, port: 1, x-standin-delay: 5000}
  - {name: broken, type: trojan, server: 127.0.0.1, port: 1, x-standin-fail: true}
proxy-groups:
  - {name: Pick, type: select, proxies: [fast, other, broken]}
  - {name: Spare, type: select, proxies: [other, fast]}
)";

// Members are destroyed in reverse order of declaration, so the core goes away before the
// directory it was started in. Keep dir declared first.
class StandinTestRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = StandinCore::start(dir.path(), kProfile);
        // A fatal failure in SetUp keeps the test body from running, which is why the tests can
        // use core without checking that it holds a value.
        ASSERT_TRUE(started.has_value()) << started.error();
        core.emplace(std::move(*started));
    }

    // The name goes into the path unescaped, so callers must pass names that need no
    // percent-encoding. The default timeout of 2000 ms lies between the delays of the quick nodes
    // (30 and 40) and that of slow (5000).
    std::pair<int, std::string> delay_test(const std::string& name, int timeout_ms = 2000) const {
        return core->request("GET", "/proxies/" + name + "/delay?timeout=" + std::to_string(timeout_ms) +
                                        "&url=http%3A%2F%2F127.0.0.1%2Fgenerate_204");
    }
    int delay_status(const std::string& name, int timeout_ms = 2000) const {
        return delay_test(name, timeout_ms).first;
    }
    std::string now(const std::string& group) const {
        const auto record = corvent::json::parse_strict(core->request("GET", "/proxies/" + group).second);
        // An unreadable answer or one without "now" yields "", which matches no member name, so
        // the comparing test fails instead of passing by accident.
        return record && record->contains("now") ? (*record)["now"].get<std::string>() : "";
    }
    Json request_log() const {
        const auto [status, body] = core->request("GET", "/x-standin/requests");
        // ASSERT_EQ would not compile here, since it returns void from a function that returns a
        // Json.
        EXPECT_EQ(status, 200) << body;
        // An unreadable body becomes a null Json, which differs from an empty array, so a broken
        // answer cannot pass for an empty log.
        return corvent::json::parse_strict(body).value_or(Json());
    }

    corvent::testing::TempDir dir;
    std::optional<StandinCore> core;
};

// --- failNext -------------------------------------------------------------

struct Probe {
    std::string node;
    int status;
    int timeout_ms = 2000;
};

struct PlannedFailureCase {
    // Also used as the suffix of the generated test name, so it must be unique within the suite
    // and made of letters and digits.
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;  // node, body, applied in order
    std::vector<Probe> probes;                                   // delay tests, in order
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const PlannedFailureCase& c, std::ostream* out) { *out << c.name; }

class StandinPlannedFailures : public StandinTestRoutes, public ::testing::WithParamInterface<PlannedFailureCase> {};

// Settings all go in before the first probe, and the probes then run one after another, because
// each failed delay test uses up one planned failure. With failNext 2 on fast, four probes give
// 503, 503, 200, 200.
TEST_P(StandinPlannedFailures, DelayTestsFailAsPlannedThenFollowTheNode) {
    for (const auto& [node, body] : GetParam().settings) {
        // Stops at a refused setting, since the statuses expected below assume that every setting
        // took.
        ASSERT_EQ(core->request("PUT", "/x-standin/proxies/" + node, body).first, 204) << node << " " << body;
    }
    for (std::size_t i = 0; i < GetParam().probes.size(); ++i) {
        const auto& probe = GetParam().probes[i];
        const auto started = std::chrono::steady_clock::now();
        const auto [status, body] = delay_test(probe.node, probe.timeout_ms);
        EXPECT_EQ(status, probe.status) << "delay test " << i << " of " << probe.node << ": " << body;
        if (status == 503) {  // a failure answers at once, without waiting out the timeout
            // For slow with a 300 ms timeout, the planned 503 must arrive in under 300 ms. The 504
            // that follows is a real timeout and is not measured.
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(probe.timeout_ms));
        }
    }
}

// Testing a group uses up failures of its current member: with failNext 2 on fast, the test of
// Pick takes one and the direct test the other, so the next test of Pick gives 200, while Spare,
// which is on other, is unaffected. A timeout of 0 (400) and an unknown node (404) leave the count
// alone, so the single failure still meets the third probe. The case with 1000 checks only that
// the count is accepted and in force, not that it runs out.
INSTANTIATE_TEST_SUITE_P(
    Nodes, StandinPlannedFailures,
    ::testing::Values(
        PlannedFailureCase{"AnswersOnTheThirdTest", {{"fast", R"({"failNext":2})"}},
                           {{"fast", 503}, {"fast", 503}, {"fast", 200}, {"fast", 200}}},
        PlannedFailureCase{"ZeroPlansNothing", {{"fast", R"({"failNext":0})"}}, {{"fast", 200}}},
        PlannedFailureCase{"SettingAgainReplacesTheRest",
                           {{"fast", R"({"failNext":5})"}, {"fast", R"({"failNext":1})"}},
                           {{"fast", 503}, {"fast", 200}}},
        PlannedFailureCase{"OtherNodesAreUntouched", {{"fast", R"({"failNext":1})"}},
                           {{"other", 200}, {"fast", 503}, {"other", 200}}},
        PlannedFailureCase{"AFailedNodeStaysFailedAfterwards", {{"broken", R"({"failNext":1})"}},
                           {{"broken", 503}, {"broken", 503}}},
        PlannedFailureCase{"SlowNodeTimesOutAfterwards", {{"slow", R"({"failNext":1})"}},
                           {{"slow", 503, 300}, {"slow", 504, 300}}},
        PlannedFailureCase{"RepairedNodeAnswersAfterItsFailures", {{"broken", R"({"fail":false,"failNext":1})"}},
                           {{"broken", 503}, {"broken", 200}}},
        PlannedFailureCase{"GroupTestCountsOffItsCurrentNode", {{"fast", R"({"failNext":2})"}},
                           {{"Pick", 503}, {"fast", 503}, {"Pick", 200}, {"Spare", 200}}},
        PlannedFailureCase{"InvalidRequestsCountNothingOff", {{"fast", R"({"failNext":1})"}},
                           {{"fast", 400, 0}, {"ghost", 404}, {"fast", 503}, {"fast", 200}}},
        PlannedFailureCase{"LargestCountIsAccepted", {{"fast", R"({"failNext":1000})"}}, {{"fast", 503}}}),
    [](const auto& info) { return std::string(info.param.name); });

// One body can carry both settings. The failure comes first and reports no delay; the next test
// shows that 55 replaced the profile's 30.
TEST_F(StandinTestRoutes, DelayTestAfterPlannedFailuresReportsTheNodeDelay) {
    ASSERT_EQ(core->request("PUT", "/x-standin/proxies/fast", R"({"failNext":1,"delay":55})").first, 204);
    EXPECT_EQ(delay_status("fast"), 503);
    const auto [status, body] = delay_test("fast");
    ASSERT_EQ(status, 200) << body;
    EXPECT_EQ(corvent::json::parse_strict(body).value()["delay"], 55);
}

struct BadNodeSetting {
    const char* name;
    std::string node;
    std::string body;
    int status;
};

void PrintTo(const BadNodeSetting& c, std::ostream* out) { *out << c.name; }

class StandinBadNodeSettings : public StandinTestRoutes, public ::testing::WithParamInterface<BadNodeSetting> {};

// A refused body must leave no part of itself behind. If the failNext 2 of a body with a bad
// "fail" were kept, the test afterwards would give 503; if its delay of 70 were kept, it would
// report 70 instead of 30.
TEST_P(StandinBadNodeSettings, AreRefusedAndChangeNothing) {
    const auto& bad = GetParam();
    const auto [status, body] = core->request("PUT", "/x-standin/proxies/" + bad.node, bad.body);
    EXPECT_EQ(status, bad.status) << body;
    const std::string expected = bad.status == 404 ? "resource not found" : "Body invalid";
    EXPECT_EQ(corvent::json::parse_strict(body).value_or(Json())["message"], expected) << body;
    // Probes fast whichever node the case named. For the case aimed at Pick this also shows that
    // the setting did not reach the group's current member.
    const auto [after, after_body] = delay_test("fast");
    EXPECT_EQ(after, 200) << after_body;
    EXPECT_EQ(corvent::json::parse_strict(after_body).value_or(Json())["delay"], 30) << after_body;
}

// The counts -1 and 1001 lie just outside the range 0 to 1000 whose ends the planned-failure cases
// accept. Text, a fraction, a boolean and null show that the count must be a JSON integer. A group
// name gets 404 here although /proxies knows it.
INSTANTIATE_TEST_SUITE_P(
    Bodies, StandinBadNodeSettings,
    ::testing::Values(BadNodeSetting{"Negative", "fast", R"({"failNext":-1})", 400},
                      BadNodeSetting{"TooMany", "fast", R"({"failNext":1001})", 400},
                      BadNodeSetting{"Text", "fast", R"({"failNext":"2"})", 400},
                      BadNodeSetting{"Fraction", "fast", R"({"failNext":1.5})", 400},
                      BadNodeSetting{"Boolean", "fast", R"({"failNext":true})", 400},
                      BadNodeSetting{"Null", "fast", R"({"failNext":null})", 400},
                      BadNodeSetting{"ValidCountWithBadFail", "fast", R"({"failNext":2,"delay":70,"fail":"yes"})", 400},
                      BadNodeSetting{"ValidCountWithBadDelay", "fast", R"({"failNext":2,"delay":-5})", 400},
                      BadNodeSetting{"UnknownNode", "ghost", R"({"failNext":1})", 404},
                      BadNodeSetting{"GroupIsNoNode", "Pick", R"({"failNext":1})", 404}),
    [](const auto& info) { return std::string(info.param.name); });

// --- ignoreSelect -----------------------------------------------------------

struct GroupSetting {
    const char* name;
    std::string group;
    std::string body;
    int status;
    bool pick_keeps_member = false;  // whether selecting in "Pick" afterwards changes nothing
};

void PrintTo(const GroupSetting& c, std::ostream* out) { *out << c.name; }

class StandinGroupSettings : public StandinTestRoutes, public ::testing::WithParamInterface<GroupSetting> {};

// Whatever the answer, a selection afterwards shows whether the setting took.
TEST_P(StandinGroupSettings, AnswerAndEffectOnTheNextSelection) {
    const auto& setting = GetParam();
    const auto [status, body] = core->request("PUT", "/x-standin/groups/" + setting.group, setting.body);
    EXPECT_EQ(status, setting.status) << body;
    // Only refusals carry a message to compare; a 204 answer has no body.
    if (status != 204) {
        const std::string expected = status == 404 ? "resource not found" : "Body invalid";
        EXPECT_EQ(corvent::json::parse_strict(body).value_or(Json())["message"], expected) << body;
    }
    // The selection must answer 204 even when the group ignores it, so the status gives the client
    // no hint. Only reading the group back tells the two apart.
    ASSERT_EQ(core->request("PUT", "/proxies/Pick", R"({"name":"other"})").first, 204);
    // Pick starts on fast, its first member. After selecting other, it still reads fast if the
    // hook took and other if it did not.
    EXPECT_EQ(now("Pick"), setting.pick_keeps_member ? "fast" : "other");
}

// The hook belongs to one group: setting it on Spare or GLOBAL leaves Pick free to move to other.
// GLOBAL is accepted although the profile does not define it. The value must be a JSON boolean, so
// "true" in quotes and 1 are refused, as are a missing key, an empty body, cut-off JSON and an
// array.
INSTANTIATE_TEST_SUITE_P(
    Bodies, StandinGroupSettings,
    ::testing::Values(GroupSetting{"Ignore", "Pick", R"({"ignoreSelect":true})", 204, true},
                      GroupSetting{"Follow", "Pick", R"({"ignoreSelect":false})", 204},
                      GroupSetting{"OtherGroupIgnores", "Spare", R"({"ignoreSelect":true})", 204},
                      GroupSetting{"GlobalIgnores", "GLOBAL", R"({"ignoreSelect":true})", 204},
                      GroupSetting{"UnknownGroup", "Ghost", R"({"ignoreSelect":true})", 404},
                      GroupSetting{"NodeIsNoGroup", "fast", R"({"ignoreSelect":true})", 404},
                      GroupSetting{"MissingValue", "Pick", R"({})", 400},
                      GroupSetting{"EmptyBody", "Pick", "", 400},
                      GroupSetting{"Text", "Pick", R"({"ignoreSelect":"true"})", 400},
                      GroupSetting{"Number", "Pick", R"({"ignoreSelect":1})", 400},
                      GroupSetting{"Null", "Pick", R"({"ignoreSelect":null})", 400},
                      GroupSetting{"NotJson", "Pick", R"({"ignoreSelect":true)", 400},
                      GroupSetting{"NotAnObject", "Pick", R"([true])", 400}),
    [](const auto& info) { return std::string(info.param.name); });

// Ignoring replaces only the effect of a valid selection. The checks on the body, the member and
// the group still run and give the same errors as before.
TEST_F(StandinTestRoutes, IgnoringGroupStillRefusesInvalidSelections) {
    ASSERT_EQ(core->request("PUT", "/x-standin/groups/Pick", R"({"ignoreSelect":true})").first, 204);
    const struct {
        std::string body;
        int status;
    } cases[] = {
        {R"({"name":"other"})", 204},
        {R"({"name":"nobody"})", 400},
        {R"({"name":"slow"})", 400},  // a node, but not in this group
        {R"({"name":5})", 400},
        {R"({})", 400},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core->request("PUT", "/proxies/Pick", c.body).first, c.status) << c.body;
        // Checked after each case, as the first one is valid and would have moved Pick to other
        // had the hook not held it.
        EXPECT_EQ(now("Pick"), "fast") << c.body;
    }
    EXPECT_EQ(core->request("PUT", "/proxies/Ghost", R"({"name":"other"})").first, 404);
}

TEST_F(StandinTestRoutes, GroupFollowsSelectionsAgainWhenTheHookIsCleared) {
    // Moves Pick off its starting member before the hook is set, so that staying on other cannot
    // be confused with a reset to the default.
    ASSERT_EQ(core->request("PUT", "/proxies/Pick", R"({"name":"other"})").first, 204);
    ASSERT_EQ(core->request("PUT", "/x-standin/groups/Pick", R"({"ignoreSelect":true})").first, 204);
    EXPECT_EQ(core->request("PUT", "/proxies/Pick", R"({"name":"fast"})").first, 204);
    EXPECT_EQ(now("Pick"), "other");
    const auto state = corvent::json::parse_strict(core->request("GET", "/x-standin/state").second).value();
    // The state route reports the selection in force, not the last one requested, which was fast.
    EXPECT_EQ(state["selections"]["Pick"], "other");

    // The same selection that was ignored above now takes effect, which leaves the hook as the
    // only difference between the two.
    ASSERT_EQ(core->request("PUT", "/x-standin/groups/Pick", R"({"ignoreSelect":false})").first, 204);
    EXPECT_EQ(core->request("PUT", "/proxies/Pick", R"({"name":"fast"})").first, 204);
    EXPECT_EQ(now("Pick"), "fast");
}

// --- request log ------------------------------------------------------------

// One log entry as a test expects it.
Json logged(const std::string& method, const std::vector<std::string>& path,
            const std::vector<std::pair<std::string, std::string>>& query) {
    // The query is a list of pairs and not an object, so that order and repeated names, such as
    // z=2 and z=3, survive the comparison.
    Json pairs = Json::array();
    for (const auto& [name, value] : query) pairs.push_back(Json::array({name, value}));
    return Json{{"method", method}, {"path", Json(path)}, {"query", std::move(pairs)}};
}

struct LoggedCase {
    std::string method;
    std::string target;
    std::string body;
    Json entry;  // null: left out of the log
};

TEST_F(StandinTestRoutes, LogsDecodedRequestsInArrivalOrderWithoutTestRoutes) {
    // Drops what the start of the core logged. The reads through request_log add nothing
    // themselves, as they go to a test route.
    ASSERT_EQ(core->request("DELETE", "/x-standin/requests").first, 204);
    EXPECT_EQ(request_log(), Json::array());
    // The path is split before it is decoded, so %2F in the last proxy name stays inside one
    // segment as "/". In a query, "+" becomes a space and %2B a plus, which turns a+b%2B into "a
    // b+". Unknown paths are logged too, and "/" has an empty segment list.
    const std::vector<LoggedCase> cases = {
        {"GET", "/version", "", logged("GET", {"version"}, {})},
        {"GET", "/proxies/fast/delay?url=http%3A%2F%2Fx.test%2Fa%3Fb%3D1&timeout=500", "",
         logged("GET", {"proxies", "fast", "delay"}, {{"url", "http://x.test/a?b=1"}, {"timeout", "500"}})},
        // Repeats, bare names and "+" keep their place and decoding.
        {"GET", "/nowhere?z=2&a=1&z=3&flag&sp=a+b%2B", "",
         logged("GET", {"nowhere"}, {{"z", "2"}, {"a", "1"}, {"z", "3"}, {"flag", ""}, {"sp", "a b+"}})},
        {"PUT", "/x-standin/proxies/fast", R"({"delay":31})", nullptr},
        {"PUT", "/proxies/Pick", R"({"name":"other"})", logged("PUT", {"proxies", "Pick"}, {})},
        {"GET", "/proxies/%E9%A6%99%E6%B8%AF%2001%2Fa", "", logged("GET", {"proxies", "香港 01/a"}, {})},
        {"GET", "/x-standin/state", "", nullptr},
        {"PATCH", "/configs", R"({"mode":"global"})", logged("PATCH", {"configs"}, {})},
        {"DELETE", "/connections", "", logged("DELETE", {"connections"}, {})},
        {"GET", "/", "", logged("GET", {}, {})},
    };
    Json expected = Json::array();
    for (const auto& c : cases) {
        // The exact status is left open, because the table mixes known and unknown paths and only
        // the log matters here.
        EXPECT_NE(core->request(c.method, c.target, c.body).first, 0) << c.target;
        if (!c.entry.is_null()) expected.push_back(c.entry);
    }
    // Compares the whole array, so a missing, extra or reordered entry fails. Of the ten requests,
    // the two to test routes must be absent, leaving eight.
    EXPECT_EQ(request_log(), expected);
}

TEST_F(StandinTestRoutes, RequestsWithoutTheSecretAreNotLogged) {
    ASSERT_EQ(core->request("DELETE", "/x-standin/requests").first, 204);
    // Each header brings its own line ending, so the empty one leaves no blank line that would end
    // the request's headers early. The last one lacks the Bearer scheme.
    for (const char* authorization : {"", "Authorization: Bearer wrong\r\n", "Authorization: test-secret\r\n"}) {
        const auto reply = raw_exchange(core->controller_port(), std::string("GET /proxies HTTP/1.1\r\n") + authorization +
                                                                     "Connection: close\r\n\r\n");
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 401")) << reply;
    }
    EXPECT_EQ(request_log(), Json::array());
}

TEST_F(StandinTestRoutes, DeletingTheLogStartsItAfresh) {
    EXPECT_FALSE(request_log().empty());  // the readiness probe at start
    EXPECT_EQ(core->request("GET", "/configs").first, 200);
    EXPECT_EQ(core->request("DELETE", "/x-standin/requests").first, 204);
    EXPECT_EQ(request_log(), Json::array());
    EXPECT_EQ(core->request("GET", "/proxies/Spare").first, 200);
    // Only the request made after the deletion appears; the earlier one for /configs is gone.
    EXPECT_EQ(request_log(), Json::array({logged("GET", {"proxies", "Spare"}, {})}));
    EXPECT_EQ(core->request("POST", "/x-standin/requests").first, 405);
}

// The bytes FF and FE never occur in UTF-8, while JSON text must be valid Unicode. The log
// therefore holds one replacement character for each, in the path and in the query, and can still
// be parsed.
TEST_F(StandinTestRoutes, LogAnswersEvenForBytesThatAreNotUtf8) {
    ASSERT_EQ(core->request("DELETE", "/x-standin/requests").first, 204);
    EXPECT_EQ(core->request("GET", "/proxies/%FF?k=%FE").first, 404);
    const std::string replaced = "\xEF\xBF\xBD";  // U+FFFD
    EXPECT_EQ(request_log(), Json::array({logged("GET", {"proxies", replaced}, {{"k", replaced}})}));
}

}  // namespace
}  // namespace standin::testing
