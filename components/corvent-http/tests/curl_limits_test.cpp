// The libcurl client's body limits, cancellation, time limits and what it says about a request having been
// sent, against the loopback server. Waits are real but short: they test that each limit reaches libcurl.
#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "test_support.hpp"

namespace corvent::http::test {
namespace {

using std::chrono::milliseconds;

Request get(const Url& url, std::optional<std::uint64_t> limit = std::nullopt) {
    Request request;
    request.url = url;
    request.body_limit = limit;
    return request;
}

// One reply to be measured against the limit. `chunked` sends it without an announced length, so
// the client has to count; `streamed` receives it through a sink instead of in the response.
struct LimitCase {
    std::uint64_t size;
    bool chunked;
    bool streamed;
};

// Runs the three sizes 99999, 100000 and 100001 through both framings and both ways of receiving,
// twelve exchanges in all. Only the largest size may fail, which pins the limit as inclusive.
TEST(CurlBodyLimit, AnnouncedAndRunningLimitsAtTheBoundary) {
    constexpr std::uint64_t limit = 100000;  // several reads, and several chunks
    std::vector<LimitCase> cases;
    for (const std::uint64_t size : {limit - 1, limit, limit + 1}) {
        for (const bool chunked : {false, true}) {
            for (const bool streamed : {false, true}) cases.push_back({size, chunked, streamed});
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : " announced") +
                     (c.streamed ? " streamed" : ""));
        const std::string body(c.size, 'z');
        LoopbackServer server(
            [&](const ServerRequest&) { return c.chunked ? chunked_reply(200, body, 7000) : reply(200, body); });
        const auto client = make_client();
        std::uint64_t sunk = 0;
        // Counts the bytes and always accepts, so a failure cannot come from the sink.
        const BodySink sink = [&](std::string_view piece) {
            sunk += piece.size();
            return true;
        };
        const auto request = get(server.url("/body"), limit);
        const auto response = c.streamed ? client->send_to(request, sink) : client->send(request);
        if (c.size <= limit) {
            ASSERT_TRUE(response) << response.error().display();
            // A streamed body goes to the sink, so its size is read from the counter rather than
            // from the response.
            EXPECT_EQ(c.streamed ? sunk : response->body.size(), c.size);
            continue;
        }
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, HttpError::Kind::TooLarge);
        // An announced length is refused before any of the body is read; a running count stops at the limit.
        EXPECT_LE(sunk, c.chunked ? limit : 0);
    }
}

// A HEAD reply may announce the length a GET would have. Here 999999 stands against a limit of 10,
// and the request must still succeed because no body follows.
TEST(CurlBodyLimit, ReplyWithoutBodyIgnoresItsAnnouncedLength) {
    LoopbackServer server(
        [](const ServerRequest&) { return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 999999\r\n\r\n"}; });
    Request request = get(server.url("/head"), 10);
    request.method = "HEAD";
    const auto response = make_client()->send(request);
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->status, 200);
}

// The server announces 1 MiB but sends only the first bytes. The total limit of 60 s is far away,
// so the kind Cancelled shows that the stop request ended the wait, not a time-out.
TEST(CurlCancel, StopEndsAStalledBodyAtOnce) {
    LoopbackServer server([](const ServerRequest&) { return stall(1 << 20, "first bytes"); });
    const auto client = make_client({.total_timeout = std::chrono::seconds(60)});
    std::stop_source stop;
    const auto response = client->send_to(
        get(server.url("/stall")),
        [&](std::string_view) {
            stop.request_stop();  // from the first piece on, nothing more comes
            // Accepts the piece, so that the cancellation comes from the stop token and not from a
            // refusing sink.
            return true;
        },
        stop.get_token());
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpError::Kind::Cancelled);
    EXPECT_TRUE(response.error().maybe_sent);
}

// A token that is already stopped must end the call before any request goes out. This is checked
// from both sides: the error says not sent, and the server has recorded nothing.
TEST(CurlCancel, StopBeforeTheStartSendsNothing) {
    LoopbackServer server([](const ServerRequest&) { return reply(200); });
    std::stop_source stop;
    stop.request_stop();
    const auto response = make_client()->send(get(server.url("/")), stop.get_token());
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpError::Kind::Cancelled);
    EXPECT_FALSE(response.error().maybe_sent);
    EXPECT_TRUE(server.requests().empty());
}

// One limit to test and the reply that runs into it. `request_limit` is the time-out set on the
// request itself; without it only the client's options apply.
struct TimeLimitCase {
    const char* name;
    ClientOptions options;
    std::optional<milliseconds> request_limit;
    Reply answer;
};

TEST(CurlTimeLimits, EachLimitEndsAnExchangeAsTimeout) {
    // In each case one limit is 300 ms, and where the total is not the one under test it is 60 s,
    // so only the short limit can end the exchange soon. The idle case needs a reply that starts
    // and then stops, while the other two get no reply at all.
    const std::vector<TimeLimitCase> cases = {
        {"total", {.total_timeout = milliseconds(300)}, std::nullopt, hang()},
        {"request", {.total_timeout = std::chrono::seconds(60)}, milliseconds(300), hang()},
        {"idle read",
         {.total_timeout = std::chrono::seconds(60), .idle_read_timeout = milliseconds(300)},
         std::nullopt,
         stall(1000, "some")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const ServerRequest&) { return c.answer; });
        Request request = get(server.url("/slow"));
        request.timeout = c.request_limit;
        const auto response = make_client(c.options)->send(request);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, HttpError::Kind::Timeout) << response.error().display();
        // The request had gone out in all three cases before the limit struck, so the caller must
        // not assume that it is safe to repeat.
        EXPECT_TRUE(response.error().maybe_sent);
    }
}

TEST(CurlTimeLimits, IdleReadLimitLeavesAFlowingReplyAlone) {
    // That the limit counts from the latest byte is IdleDeadline's test; here only that it does not end a reply.
    LoopbackServer server([](const ServerRequest&) { return chunked_reply(200, std::string(50, 'x'), 10); });
    // The limit is set to 5 s, far longer than this small local reply should need, so a slow test
    // machine does not trip it.
    const auto response = make_client({.idle_read_timeout = milliseconds(5000)})->send(get(server.url("/steady")));
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->body.size(), 50u);
}

// The counterpart to the cases above: the time runs out while still connecting, so the kind is
// again Timeout, but the error must say that nothing was sent.
TEST(CurlTimeLimits, ConnectLimitEndsAConnectionAttemptThatIsNeverAnswered) {
    FullListener listener;
    // Without the connect limit this would wait for libcurl's own (minutes) and the test run's limit ends it.
    const auto client = make_client({.connect_timeout = milliseconds(300), .total_timeout = std::chrono::hours(1)});
    const auto response = client->send(get(*Url::parse("http://127.0.0.1:" + std::to_string(listener.port()) + "/")));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpError::Kind::Timeout) << response.error().display();
    EXPECT_FALSE(response.error().maybe_sent);
}

// Compares the two ends of `maybe_sent`. A refused connection cannot have carried the request,
// while a server that accepts it and stays silent may have acted on it.
TEST(CurlMaybeSent, RefusedConnectionWasNotSentAHungServerMayHaveIt) {
    const auto refused =
        make_client()->send(get(*Url::parse("http://127.0.0.1:" + std::to_string(refusing_port()) + "/")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpError::Kind::Connect);
    EXPECT_FALSE(refused.error().maybe_sent);

    LoopbackServer server([](const ServerRequest&) { return hang(); });
    Request post = get(server.url("/order"));
    // A POST is where the difference matters, because repeating it could place the same order
    // twice.
    post.method = "POST";
    post.body = std::string("{}");
    const auto hung = make_client({.total_timeout = milliseconds(300)})->send(post);
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().kind, HttpError::Kind::Timeout);
    EXPECT_TRUE(hung.error().maybe_sent);
    // The server saw the request exactly once, so `maybe_sent` was right and the client did not
    // retry on its own.
    ASSERT_EQ(server.requests().size(), 1u);
}

// Zero and negative limits are refused when the client is made, so no request ever runs with them.
// Each entry sets one bad limit and leaves the others at their defaults.
TEST(CurlClient, RefusesLimitsThatAreNotPositive) {
    for (const ClientOptions& options :
         {ClientOptions{.connect_timeout = milliseconds(0)}, ClientOptions{.total_timeout = milliseconds(-1)},
          ClientOptions{.idle_read_timeout = milliseconds(0)}}) {
        const auto client = make_http_client(options);
        ASSERT_FALSE(client);
        EXPECT_FALSE(client.error().maybe_sent);
    }
}

}  // namespace
}  // namespace corvent::http::test
