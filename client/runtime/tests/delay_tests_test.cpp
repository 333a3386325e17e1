// Delay tests against the stand-in core: the time-out's range on both paths,
// the offline path's failures, the live path's retry rule, gate and cache,
// and the background test's bookkeeping.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "delay_test_support.hpp"

namespace corvent::client_runtime {
namespace {

using namespace std::chrono_literals;
using mihomo::ControllerError;

// Shared by the offline and the live test, so that both paths keep the same limits: 250 to 15000
// ms, both ends included. An absent time-out is sent as 5000, but 0 is refused like 249 and not
// taken as absent.
const struct TimeoutCase {
    std::optional<std::uint32_t> timeout_ms;
    std::optional<std::string> sent;  // none: refused before any request
} kTimeouts[] = {
    {std::nullopt, "5000"}, {249, std::nullopt}, {250, "250"},
    {15000, "15000"},      {15001, std::nullopt}, {0, std::nullopt},
};

std::string label(const TimeoutCase& c) { return c.timeout_ms ? std::to_string(*c.timeout_ms) : "absent"; }

// The failure text expected when the core answers with this status, built from ControllerError so
// that the tables follow its wording.
std::string rejected(std::uint16_t status) { return ControllerError::rejected(status).display(); }

class DelayTestsTest : public DelayStateTest {
protected:
    // The core answers through a transport from now on.
    std::shared_ptr<ScriptedDelayTransport> script(std::vector<ScriptedDelayTransport::Reply> replies,
                                                   bool held = false) {
        auto transport = std::make_shared<ScriptedDelayTransport>(std::move(replies), held);
        state->set_controller_endpoint(mihomo::Controller(transport));
        return transport;
    }
    int set_probe_proxy(const std::string& name, const json::Json& settings) {
        const auto probe = probe_controller();
        if (!probe) return 0;
        return standin_call(probe->first, probe->second, mihomo::HttpMethod::Put, {"proxies", name}, settings).status;
    }
    // Looks at a copy of the bookkeeping, which a running background test may change at once. Hold
    // the transport or poll with eventually() where that matters.
    bool in_flight(const std::string& node) const { return bookkeeping().in_flight.contains(node); }
};

TEST_F(DelayTestsTest, OfflineTimeOutsOutsideTheRangeAreRefusedAndTheRestSent) {
    for (const auto& c : kTimeouts) {
        // The probe core's log is not cleared between rows, so each row compares it with what
        // stood there before. In the first row no core runs yet and the list is empty.
        const auto before = probe_delay_tests();
        const auto measured = test_delay("hk-1", c.timeout_ms);
        if (!c.sent) {
            ASSERT_FALSE(measured) << label(c);
            EXPECT_EQ(measured.error(), kDelayTimeoutRange) << label(c);
            EXPECT_EQ(probe_delay_tests(), before) << label(c);
            continue;
        }
        ASSERT_TRUE(measured) << label(c) << ": " << measured.error();
        auto expected = before;
        // Exactly one entry is added: the core that already runs got the request, and got it once.
        expected.push_back({"hk-1", *c.sent});
        EXPECT_EQ(probe_delay_tests(), expected) << label(c);
    }
}

TEST_F(DelayTestsTest, LiveTimeOutsOutsideTheRangeAreRefusedAndTheRestSent) {
    connect();
    for (const auto& c : kTimeouts) {
        // Cleared for each row, so that `sent` holds this row's requests alone.
        clear_standin_requests(*state);
        const auto measured = test_delay("hk-1", c.timeout_ms);
        const auto sent = delay_tests_in(standin_requests(*state));
        if (!c.sent) {
            ASSERT_FALSE(measured) << label(c);
            EXPECT_EQ(measured.error(), kDelayTimeoutRange) << label(c);
            EXPECT_TRUE(sent.empty()) << label(c);
            continue;
        }
        ASSERT_TRUE(measured) << label(c) << ": " << measured.error();
        EXPECT_EQ(*measured, (mihomo::NodeDelay{"hk-1", 20})) << label(c);
        EXPECT_EQ(sent, (std::vector<LoggedDelayTest>{{"hk-1", *c.sent}})) << label(c);
        EXPECT_EQ(state->cached_delay("hk-1"), 20u) << label(c);
    }
}

TEST_F(DelayTestsTest, OfflineTestWithoutAUsableProfileStartsNothing) {
    // An error of the profile source is passed on unchanged, and an answer without a profile gives
    // the same text.
    const std::string unreadable = "the committed profile could not be read safely";
    const struct {
        const char* name;
        std::expected<std::optional<RuntimeProfile>, std::string> answer;
        std::string error;
    } cases[] = {
        {"unreadable", std::unexpected(unreadable), unreadable},
        {"none committed", std::optional<RuntimeProfile>{}, unreadable},
        {"not UTF-8", std::optional(standin_profile(std::string(kStandinProfile) + "# \xff\xfe\n")),
         std::string(kProfileNotText)},
        {"no proxies", std::optional(standin_profile("proxies: []\nrules:\n  - MATCH,DIRECT\n")),
         "invalid Mihomo profile: profile has no inline proxies"},
        {"proxy behind a group",
         std::optional(standin_profile("proxies:\n"
                                       "  - {name: a, type: http, server: 127.0.0.1, port: 9, dialer-proxy: G}\n")),
         "invalid Mihomo profile: a proxy depends on a proxy group"},
    };
    for (const auto& c : cases) {
        // The profile is judged before the node is looked up: the last row has no hk-1 at all, yet
        // the error is about the group. In the "not UTF-8" row the bad bytes stand in a trailing
        // YAML comment, so only the check of the text can refuse it.
        login.answer = c.answer;
        const auto measured = test_delay("hk-1");
        ASSERT_FALSE(measured) << c.name;
        EXPECT_EQ(measured.error(), c.error) << c.name;
    }
    // Checked after all the rows: each refusal must come before a process is launched.
    EXPECT_TRUE(launcher->pids().empty());
    EXPECT_FALSE(state->probe_core().holds_core());
}

TEST_F(DelayTestsTest, OfflineCoreRejectionsAreNotRetried) {
    ASSERT_TRUE(test_delay("jp-1"));  // the probe core runs
    const struct {
        const char* name;
        std::string node;
        json::Json settings;  // null: as the profile has it
        std::optional<std::uint32_t> timeout_ms;
        std::string error;
    } cases[] = {
        {"node that never answers", "hk-2", json::Json(), std::nullopt, rejected(503)},
        {"one planned failure", "hk-1", json::Json{{"failNext", 1}}, std::nullopt, rejected(503)},
        {"slower than the time-out", "hk-1", json::Json{{"delay", 400}}, 250, rejected(504)},
    };
    for (const auto& c : cases) {
        // The order of the rows matters, as two of them share hk-1. Its one planned failure is
        // used up before the next row sets a delay of 400 ms, which is over the 250 ms time-out
        // and gives 504.
        if (!c.settings.is_null()) {
            ASSERT_EQ(set_probe_proxy(c.node, c.settings), 204) << c.name;
        }
        const auto before = probe_delay_tests().size();
        const auto measured = test_delay(c.node, c.timeout_ms);
        ASSERT_FALSE(measured) << c.name;
        EXPECT_EQ(measured.error(), c.error) << c.name;
        // With failNext at 1 a second request would have succeeded, so the single new entry shows
        // that the rejection was final.
        EXPECT_EQ(probe_delay_tests().size(), before + 1) << c.name;
    }
}

TEST_F(DelayTestsTest, LiveTestRetriesOnlyATransientFailureOnce) {
    connect();
    const struct {
        const char* name;
        // The last reply is repeated, so the one time-out of the "two time-outs" row serves both
        // attempts.
        std::vector<ScriptedDelayTransport::Reply> replies;
        std::expected<std::uint32_t, std::string> result;
        std::size_t requests;
    } cases[] = {
        {"controller time-out, then an answer", {std::unexpected(ControllerError::timeout()), delay_reply(42)}, 42, 2},
        {"controller unavailable, then an answer",
         {std::unexpected(ControllerError::unavailable()), delay_reply(42)},
         42,
         2},
        {"two time-outs", {std::unexpected(ControllerError::timeout())},
         std::unexpected(ControllerError::timeout().display()), 2},
        {"core answers 503", {status_reply(503), delay_reply(42)}, std::unexpected(rejected(503)), 1},
        {"core answers 504", {status_reply(504), delay_reply(42)}, std::unexpected(rejected(504)), 1},
        {"answer at once", {delay_reply(7)}, 7, 1},
    };
    int index = 0;
    for (const auto& c : cases) {
        // A node of its own for each row keeps a delay cached by an earlier row out of the check
        // for an empty cache.
        const std::string node = "node-" + std::to_string(index++);
        const auto transport = script(c.replies);
        const auto measured = test_delay(node);
        // A missing controller answer earns a second request; a status from the core, even 504, is
        // final. The 42 scripted behind the 503 and 504 would turn a wrong retry into a success.
        EXPECT_EQ(transport->arrived(), c.requests) << c.name;
        if (c.result) {
            ASSERT_TRUE(measured) << c.name << ": " << measured.error();
            EXPECT_EQ(*measured, (mihomo::NodeDelay{node, *c.result})) << c.name;
            EXPECT_EQ(state->cached_delay(node), *c.result) << c.name;
        } else {
            ASSERT_FALSE(measured) << c.name;
            EXPECT_EQ(measured.error(), c.result.error()) << c.name;
            EXPECT_FALSE(state->cached_delay(node)) << c.name;
        }
    }
}

TEST_F(DelayTestsTest, MeasureSelectedDelayTestsOnceWithTheGivenTimeOut) {
    connect();
    clear_standin_requests(*state);
    EXPECT_TRUE(measure_selected_delay(*state, "hk-1", 3s));
    EXPECT_EQ(delay_tests_in(standin_requests(*state)), (std::vector<LoggedDelayTest>{{"hk-1", "3000"}}));
    // A retry would reach the 42 and succeed. The false result and the single arrival show that
    // this path makes one attempt only, unlike a live test asked for by the user.
    const auto transport = script({std::unexpected(ControllerError::timeout()), delay_reply(42)});
    EXPECT_FALSE(measure_selected_delay(*state, "hk-1", 3s));
    EXPECT_EQ(transport->arrived(), 1u);
}

TEST_F(DelayTestsTest, AChangeOfConnectionDuringALiveTestCancelsIt) {
    const struct {
        const char* name;
        std::function<void(RuntimeAppState&)> change;
        bool ends_request;  // the request in flight is stopped rather than answered
    } cases[] = {
        {"disconnect", [](RuntimeAppState& s) { (void)s.disconnect(); }, true},
        {"gate closed", [](RuntimeAppState& s) { s.delay_gate().close(); }, true},
        {"request generation raised", [](RuntimeAppState& s) { (void)s.engine().next_generation(); }, false},
    };
    for (const auto& c : cases) {
        connect();
        const auto transport = script({delay_reply(42)}, true);
        auto testing = std::async(std::launch::async, [&] { return test_delay("hk-1"); });
        // The change must meet a request in flight, since an earlier one could be refused before
        // anything is sent. The result is only stored here: returning now would destroy the
        // future, whose destructor waits for the test while the transport still holds it.
        const bool arrived = eventually([&] { return transport->arrived() == 1; });
        c.change(*state);
        // Raising the generation stops no request. Once released, the transport answers 42, and
        // the test must throw that late answer away.
        if (!c.ends_request) transport->release();
        ASSERT_TRUE(arrived) << c.name;
        ASSERT_EQ(testing.wait_for(60s), std::future_status::ready) << c.name;
        const auto measured = testing.get();
        ASSERT_FALSE(measured) << c.name;
        EXPECT_EQ(measured.error(), kDelayTestCancelled) << c.name;
        EXPECT_EQ(transport->saw_stop(), c.ends_request) << c.name;
        EXPECT_FALSE(state->cached_delay("hk-1")) << c.name;
        transport->release();
        (void)state->disconnect();
    }
}

TEST_F(DelayTestsTest, AClosedGateRefusesLiveTests) {
    connect();
    const auto transport = script({delay_reply(42)});
    // The connection itself stays up, so the refusal can come only from the gate.
    state->delay_gate().close();
    const auto measured = test_delay("hk-1");
    ASSERT_FALSE(measured);
    EXPECT_EQ(measured.error(), kDelayTestCancelled);
    request_background_delay_test(*state, "hk-1");
    // A mark left behind by a refused request would block later background tests of this node.
    EXPECT_FALSE(in_flight("hk-1"));
    EXPECT_EQ(transport->arrived(), 0u);
}

TEST_F(DelayTestsTest, BackgroundTestNeedsAConnection) {
    request_background_delay_test(*state, "hk-1");
    EXPECT_FALSE(in_flight("hk-1"));
    // Without a connection a background test does not fall back to a probe core, as a test asked
    // for by the user does.
    EXPECT_TRUE(launcher->pids().empty());
}

TEST_F(DelayTestsTest, BackgroundTestRequestedTwiceRunsOnce) {
    connect();
    const auto transport = script({delay_reply(42)}, true);
    request_background_delay_test(*state, "hk-1");
    // Waits until the first test is in the transport, so that the second request is certain to
    // find the node in flight.
    ASSERT_TRUE(eventually([&] { return transport->arrived() == 1; }));
    request_background_delay_test(*state, "hk-1");
    transport->release();
    ASSERT_TRUE(eventually([&] { return state->cached_delay("hk-1").has_value(); }));
    EXPECT_EQ(state->cached_delay("hk-1"), 42u);
    EXPECT_EQ(transport->arrived(), 1u);
    // The mark must be gone by the time the delay can be read from the cache; a new request made
    // at that moment would otherwise be dropped.
    EXPECT_FALSE(in_flight("hk-1"));
}

TEST_F(DelayTestsTest, BackgroundTestPausesTenSecondsAfterAFailure) {
    connect();
    const auto failing = script({status_reply(503)});
    request_background_delay_test(*state, "hk-1");
    // The node is marked before the request call returns, so this wait cannot pass before the test
    // has begun.
    ASSERT_TRUE(eventually([&] { return !in_flight("hk-1"); }));
    EXPECT_EQ(failing->arrived(), 2u) << "a background test tries every failure once more";
    EXPECT_TRUE(bookkeeping().last_failure.contains("hk-1"));
    EXPECT_FALSE(state->cached_delay("hk-1"));

    // From here a test that starts waits in the transport, in flight.
    const auto held = script({delay_reply(42)}, true);
    // The clock moves only by these steps, and they add up: 0 s and 9 s after the failure both lie
    // within the pause.
    for (const auto step : {0s, 9s}) {
        clock->advance(step);
        request_background_delay_test(*state, "hk-1");
        EXPECT_FALSE(in_flight("hk-1")) << "requested " << step.count() << " s after the failure";
    }
    // This makes 10 s in total, and the pause is over at exactly that point.
    clock->advance(1s);
    request_background_delay_test(*state, "hk-1");
    EXPECT_TRUE(in_flight("hk-1"));
    ASSERT_TRUE(eventually([&] { return held->arrived() == 1; }));
    held->release();
    ASSERT_TRUE(eventually([&] { return state->cached_delay("hk-1").has_value(); }));
    // A success removes the record of the failure, so no pause is left for the next request.
    EXPECT_FALSE(bookkeeping().last_failure.contains("hk-1"));
}

TEST_F(DelayTestsTest, BackgroundTestRunsAgainAtOnceAfterASuccess) {
    connect();
    script({delay_reply(42)});
    request_background_delay_test(*state, "hk-1");
    ASSERT_TRUE(eventually([&] { return state->cached_delay("hk-1").has_value(); }));

    // Answers 43 so that the new result can be told from the cached 42. The clock has not moved
    // since the first test: a success starts no pause.
    const auto held = script({delay_reply(43)}, true);
    request_background_delay_test(*state, "hk-1");
    EXPECT_TRUE(in_flight("hk-1"));
    ASSERT_TRUE(eventually([&] { return held->arrived() == 1; }));
    held->release();
    ASSERT_TRUE(eventually([&] { return state->cached_delay("hk-1") == 43u; }));
}

TEST_F(DelayTestsTest, ADisconnectCancelsABackgroundTestAndRecordsNoFailure) {
    connect();
    const auto held = script({delay_reply(42)}, true);
    request_background_delay_test(*state, "hk-1");
    ASSERT_TRUE(eventually([&] { return held->arrived() == 1; }));
    ASSERT_TRUE(state->disconnect());
    // The background test may still be winding down when disconnect() returns, so the end of its
    // mark is waited for.
    ASSERT_TRUE(eventually([&] { return !in_flight("hk-1"); }));
    EXPECT_TRUE(held->saw_stop());
    // A cancellation says nothing about the node. Recorded as a failure, it would hold back the
    // node's background tests for ten seconds.
    EXPECT_FALSE(bookkeeping().last_failure.contains("hk-1"));
    EXPECT_FALSE(state->cached_delay("hk-1"));
}

}  // namespace
}  // namespace corvent::client_runtime
