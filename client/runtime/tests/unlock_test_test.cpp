// Unlock tests through the stand-in core to a loopback target: the verdict
// of each status, the argument, the shared permits and the head limit.
#include <gtest/gtest.h>

#include "corvent/client_runtime/connection_error.hpp"
#include "corvent/client_runtime/delay_gate.hpp"
#include "corvent/client_runtime/unlock_test.hpp"
#include "probe_test_support.hpp"

namespace corvent::client_runtime {
namespace {

using http::test::reply;
using http::test::ServerRequest;

class UnlockTest : public ProbeStateTest {};

TEST(UnlockTestRequestForm, ObjectOrOneElementArray) {
    // Each expected value is either the parsed id or the exact error text. A field besides
    // serviceId is refused even when serviceId is good, and the array form takes exactly one
    // element.
    const std::vector<std::pair<std::string, std::expected<std::string, std::string>>> cases = {
        {R"({"serviceId":"claude"})", "claude"},
        {R"(["netflix"])", "netflix"},
        {R"({"serviceId":"claude","x":1})", std::unexpected(std::string("unknown field `x`, expected `serviceId`"))},
        {R"({})", std::unexpected(std::string("missing field `serviceId`"))},
        {R"({"serviceId":7})", std::unexpected(std::string("invalid type for \"serviceId\": expected a string"))},
        {R"(["claude","x"])", std::unexpected(std::string("invalid length 2, expected 1 element"))},
        {R"("claude")", std::unexpected(std::string("invalid type: expected struct UnlockTestRequest"))},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        // The parse result is dereferenced unchecked, so each text in the table must be valid
        // JSON; only its shape may be wrong.
        const auto parsed = UnlockTestRequest::from_json(*json::parse_strict(text));
        if (expected) {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(parsed->service_id, *expected);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), expected.error());
        }
    }
}

TEST_F(UnlockTest, VerdictByStatusWithoutReadingTheBody) {
    // 200, 302 and 399 count as supported, and 401, 403 and 451 as unsupported. Their neighbours
    // 400 and 402 give failed, so the refusals are picked one by one and not as a range.
    const std::vector<std::pair<int, std::string>> cases = {
        {200, "supported"}, {302, "supported"}, {399, "supported"}, {401, "unsupported"}, {403, "unsupported"},
        {451, "unsupported"}, {400, "failed"}, {402, "failed"}, {404, "failed"}, {500, "failed"}, {599, "failed"},
    };
    connect();
    for (const auto& [status, word] : cases) {
        SCOPED_TRACE(status);
        // A body announced and never sent: only the head is waited for.
        serve([status](const ServerRequest&) {
            auto held = http::test::stall(1 << 20, "x");
            // The status follows the nine characters of "HTTP/1.1 ", so replacing three characters
            // at offset 9 turns 200 into, say, 451. This works for three-digit codes only.
            held.raw.replace(9, 3, std::to_string(status));
            return held;
        });
        const auto result = test_unlock(*state, table, UnlockTestRequest{"netflix"});
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->status, word);
        EXPECT_EQ(result->status_code, status);
        EXPECT_EQ(result->service_id, "netflix");
        // One request is expected in each round, so the log has to start empty with each call of
        // serve, and a retry would show up as a second entry.
        const auto requests = server->requests();
        ASSERT_EQ(requests.size(), 1U);
        const auto& sent = requests[0];
        EXPECT_NE(sent.target.find("/title/80057281"), std::string::npos);
        EXPECT_EQ(http::find_header(sent.headers, "user-agent"), std::optional<std::string_view>(kUnlockUserAgent));
        EXPECT_EQ(http::find_header(sent.headers, "accept"), std::optional<std::string_view>(kUnlockAccept));
    }
}

TEST_F(UnlockTest, UnknownIdOrDisconnectedSendsNothing) {
    serve([](const ServerRequest&) { return reply(200); });
    connect();
    // Ids are case-sensitive: netflix is known to this table, Netflix is not. The built-in table
    // must refuse it too.
    EXPECT_EQ(test_unlock(*state, table, UnlockTestRequest{"Netflix"}).error(), kUnknownUnlockService);
    EXPECT_EQ(test_unlock(*state, builtin_probe_table(), UnlockTestRequest{"Netflix"}).error(),
              kUnknownUnlockService);
    ASSERT_TRUE(state->disconnect());
    // A known id this time, so the error can only come from the missing connection. The empty log
    // below covers all three calls.
    EXPECT_EQ(test_unlock(*state, table, UnlockTestRequest{"claude"}).error(), kNotConnected);
    EXPECT_TRUE(server->requests().empty());
}

// Seven at once while no delay test runs: six hold the gate's permits with
// their requests unanswered, the seventh waits for a permit and is never
// sent; a disconnect ends all seven.
TEST_F(UnlockTest, SevenAtOnceSixInFlight) {
    connect();
    serve([](const ServerRequest&) { return http::test::hang(); });
    // Sized before the threads start and declared outside their block: each call writes its own
    // slot, so no lock is needed and the slots outlive the threads.
    std::vector<std::expected<UnlockTestResult, std::string>> results(7, std::unexpected(std::string()));
    {
        std::vector<std::jthread> calls;
        for (int i = 0; i < 7; ++i) {
            calls.emplace_back([&, i] { results[i] = test_unlock(*state, table, UnlockTestRequest{"claude"}); });
        }
        ASSERT_TRUE(eventually([&] { return server->requests().size() == 6; }));
        EXPECT_EQ(state->delay_gate().permits().available(), 0U);
        // Must come before the block ends, since the joins there wait for calls that the hanging
        // server will not answer.
        ASSERT_TRUE(state->disconnect());
    }
    // Still six after all calls have ended: the permits freed by the disconnect did not let the
    // seventh send its request.
    EXPECT_EQ(server->requests().size(), 6U);
    int cancelled = 0;
    for (const auto& result : results) {
        ASSERT_FALSE(result);
        // A call that had not reached the gate yet finds the connection gone.
        EXPECT_TRUE(result.error() == kDelayTestCancelled || result.error() == kNotConnected) << result.error();
        cancelled += result.error() == kDelayTestCancelled;
    }
    // The six in flight must report the cancellation; the seventh may report either error, so the
    // count is 6 or 7.
    EXPECT_GE(cancelled, 6);
    EXPECT_EQ(state->delay_gate().permits().available(), DelayGate::kPermits);
}

// The product's own limit: no reply head within 8 s.
TEST_F(UnlockTest, NoHeadWithinTheLimitTimesOut) {
    connect();
    serve([](const ServerRequest&) { return http::test::hang(); });
    // Runs on the test's own thread, so this test takes as long as the limit itself.
    const auto result = test_unlock(*state, table, UnlockTestRequest{"claude"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kUnlockTimedOut);
    // A timed-out call must give its permit back, or repeated timeouts would use up the gate.
    EXPECT_EQ(state->delay_gate().permits().available(), DelayGate::kPermits);
}

TEST_F(UnlockTest, DisconnectWhileWaitingForTheReply) {
    connect();
    serve([](const ServerRequest&) { return http::test::hang(); });
    // The outer optional tells a call that has not returned from one that returned an error. It is
    // read only after the join.
    std::optional<std::expected<UnlockTestResult, std::string>> result;
    std::jthread running([&] { result = test_unlock(*state, table, UnlockTestRequest{"bilibili-hk-tw"}); });
    // Waits until the request has arrived; a disconnect before that could end the call with
    // kNotConnected instead.
    ASSERT_TRUE(eventually([&] { return server->requests().size() == 1; }));
    ASSERT_TRUE(state->disconnect());
    running.join();
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error(), kDelayTestCancelled);
}

}  // namespace
}  // namespace corvent::client_runtime
