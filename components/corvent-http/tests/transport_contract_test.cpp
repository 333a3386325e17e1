// What callers may rely on from every HttpTransport, checked on the libcurl client against the loopback
// server and on the scripted transport that stands in for it.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "corvent/http/testing/scripted_transport.hpp"
#include "loopback_server.hpp"
#include "test_support.hpp"

namespace corvent::http::test {
namespace {

// Runs one set of typed tests over two harnesses with the same members: one joins a real client to
// a loopback server, the other wraps a scripted transport. A test queues a reply through the
// harness, sends a request to a URL the harness builds, and checks the response together with what
// reached the sink or the head check. Replies are used up in the order they were queued, so each
// send needs its answer queued beforehand. What a test expects must hold for both harnesses,
// because the test code cannot tell them apart.
class CurlHarness {
public:
    void answer(int status, const std::string& body, const Headers& headers = {}) {
        queue(reply(status, body, headers));
    }
    void answer_hang() { queue(hang()); }
    Url url(const std::string& path) const { return server_.url(path); }
    HttpTransport& transport() { return *client_; }
    std::size_t requests_seen() const { return server_.requests().size(); }

private:
    void queue(Reply next) {
        // The test fills the queue while the server's handler empties it through next_reply, so
        // both sides take the mutex.
        std::lock_guard lock(mutex_);
        replies_.push_back(std::move(next));
    }
    Reply next_reply() {
        std::lock_guard lock(mutex_);
        // A request that no test queued an answer for gets 599, which shows up as a wrong status
        // instead of blocking the handler.
        if (replies_.empty()) return reply(599);
        Reply next = std::move(replies_.front());
        replies_.pop_front();
        return next;
    }
    // Members are built in this order and destroyed in reverse. The server's handler uses the
    // mutex and the queue through this, so both must be declared before server_ to exist before it
    // starts and to outlive it.
    std::mutex mutex_;
    std::deque<Reply> replies_;
    LoopbackServer server_{[this](const ServerRequest&) { return next_reply(); }};
    std::shared_ptr<HttpTransport> client_ = make_client();
};

class ScriptedHarness {
public:
    void answer(int status, const std::string& body, const Headers& headers = {}) {
        transport_.push(testing::Scripted::reply(static_cast<std::uint16_t>(status), body, headers));
    }
    void answer_hang() { transport_.push(testing::Scripted::hanging()); }
    Url url(const std::string& path) const { return *Url::parse("http://scripted.example" + path); }
    HttpTransport& transport() { return transport_; }
    std::size_t requests_seen() const { return transport_.requests().size(); }

private:
    testing::ScriptedTransport transport_;
};

template <class Harness>
class TransportContract : public ::testing::Test {
protected:
    Request get(const std::string& path, std::optional<std::uint64_t> limit = std::nullopt) {
        Request request;
        request.url = harness.url(path);
        request.body_limit = limit;
        return request;
    }
    // gtest builds a new fixture for each test, so queued replies and seen requests do not carry
    // over between tests.
    Harness harness;
};

TYPED_TEST_SUITE_P(TransportContract);

TYPED_TEST_P(TransportContract, BodyLimitAdmitsItsOwnSizeWholeOrStreamed) {
    constexpr std::uint64_t limit = 4096;
    // The limit is inclusive: bodies of 4095 and 4096 bytes pass, while 4097 bytes end as
    // TooLarge.
    for (const std::uint64_t size : {limit - 1, limit, limit + 1}) {
        for (const bool streamed : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (streamed ? " streamed" : " whole"));
            const std::string body(size, 'b');
            this->harness.answer(200, body);
            std::string sunk;
            const BodySink sink = [&](std::string_view piece) {
                sunk += piece;
                return true;
            };
            auto& transport = this->harness.transport();
            const auto response = streamed ? transport.send_to(this->get("/limit", limit), sink)
                                           : transport.send(this->get("/limit", limit));
            if (size > limit) {
                ASSERT_FALSE(response);
                EXPECT_EQ(response.error().kind, HttpError::Kind::TooLarge);
                // The reply was already coming in when the limit was passed, so the request must
                // count as possibly sent.
                EXPECT_TRUE(response.error().maybe_sent);
                continue;
            }
            ASSERT_TRUE(response) << response.error().display();
            // The body goes to one place only: a streamed one to the sink, leaving response->body
            // empty, and a whole one to response->body, leaving the sink untouched.
            EXPECT_EQ(streamed ? sunk : response->body, body);
            EXPECT_EQ(streamed ? response->body : sunk, "");
        }
    }
}

TYPED_TEST_P(TransportContract, ErrorStatusesAreReplies) {
    for (const int status : {204, 404, 500}) {
        // A 204 reply has no body in HTTP, so only the other statuses get a page.
        const std::string body = status == 204 ? "" : "page " + std::to_string(status);
        this->harness.answer(status, body, {{"X-One", "1"}, {"X-Two", "2"}});
        const auto response = this->harness.transport().send(this->get("/status?s=1"));
        ASSERT_TRUE(response) << response.error().display();
        EXPECT_EQ(response->status, status);
        EXPECT_EQ(response->body, body);
        // The header was sent as "X-Two" and is looked up as "x-two", so the lookup must ignore
        // case.
        EXPECT_EQ(find_header(response->headers, "x-two"), "2");
        EXPECT_EQ(response->final_url, this->harness.url("/status?s=1"));
    }
}

TYPED_TEST_P(TransportContract, RedirectReplyBodyNeverReachesTheSink) {
    this->harness.answer(302, "moved page", {{"Location", "/elsewhere"}});
    std::string sunk;
    const auto response = this->harness.transport().send_to(this->get("/moved"), [&](std::string_view piece) {
        sunk += piece;
        return true;
    });
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->status, 302);
    // Although the call streams, the redirect's page comes back in response->body, so a sink that
    // writes a file does not receive it as content.
    EXPECT_EQ(response->body, "moved page");
    EXPECT_EQ(sunk, "");
}

TYPED_TEST_P(TransportContract, SinkThatRefusesEndsTheTransfer) {
    this->harness.answer(200, std::string(100, 'x'));
    const auto response =
        this->harness.transport().send_to(this->get("/refused"), [](std::string_view) { return false; });
    ASSERT_FALSE(response);
    // A sink that returns false ends the transfer with the same error kind as a stop request.
    EXPECT_EQ(response.error().kind, HttpError::Kind::Cancelled);
}

TYPED_TEST_P(TransportContract, StopEndsAnExchangeThatWaitsForTheReply) {
    this->harness.answer_hang();
    std::stop_source stop;
    std::thread canceller([&] {
        // Stopping only once the request has been seen is what makes maybe_sent certain below. If
        // it is not seen within the helper's bound, the stop is still requested, so the hanging
        // send is not left waiting.
        eventually([&] { return this->harness.requests_seen() == 1; });
        stop.request_stop();
    });
    const auto response = this->harness.transport().send(this->get("/hang"), stop.get_token());
    // Join before the assertions: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable terminates the program.
    canceller.join();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpError::Kind::Cancelled);
    EXPECT_TRUE(response.error().maybe_sent);
}

TYPED_TEST_P(TransportContract, HeadCheckSeesTheFinalHeadBeforeTheBodyAndCanRefuseIt) {
    struct Case {
        const char* name;
        int status;
        bool accept;
        bool delivered;
    };
    // Both statuses appear with both verdicts, which shows that the head check decides about
    // delivery and the status does not: an accepted 404 reaches the sink, a refused 200 does not.
    const Case cases[] = {
        {"accepted 200", 200, true, true},
        {"refused 200", 200, false, false},
        {"refused 404", 404, false, false},
        {"accepted 404", 404, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        this->harness.answer(c.status, "package bytes", {{"X-Mark", "m1"}});
        std::string sunk;
        // These start empty so that a head check that was not called fails the comparisons below
        // instead of passing on a default value.
        std::optional<std::uint16_t> head_status;
        std::optional<std::string> mark;
        bool body_before_head = false;
        Request request = this->get("/h");
        request.head_check = [&](const Response& head) {
            head_status = head.status;
            mark = find_header(head.headers, "x-mark");
            // Looks at the sink at the moment of the call; any text already there would mean that
            // body bytes came before the verdict.
            body_before_head = !sunk.empty();
            return c.accept;
        };
        const BodySink sink = [&](std::string_view piece) {
            sunk += piece;
            return true;
        };
        const auto response = this->harness.transport().send_to(request, sink);
        EXPECT_EQ(head_status, c.status);
        EXPECT_EQ(mark, "m1");
        EXPECT_FALSE(body_before_head);
        EXPECT_EQ(sunk, c.delivered ? "package bytes" : "");
        ASSERT_EQ(response.has_value(), c.delivered);
        if (!c.delivered) {
            EXPECT_EQ(response.error().kind, HttpError::Kind::Cancelled);
        }
    }
}

// gtest needs each TYPED_TEST_P of the suite listed here before it is instantiated, so a new test
// must be added to this list too.
REGISTER_TYPED_TEST_SUITE_P(TransportContract, HeadCheckSeesTheFinalHeadBeforeTheBodyAndCanRefuseIt,
                            BodyLimitAdmitsItsOwnSizeWholeOrStreamed, ErrorStatusesAreReplies,
                            RedirectReplyBodyNeverReachesTheSink, SinkThatRefusesEndsTheTransfer,
                            StopEndsAnExchangeThatWaitsForTheReply);
// The first argument prefixes the test names, so a failure shows which harness broke the contract.
// Six tests over two harnesses give twelve runs.
INSTANTIATE_TYPED_TEST_SUITE_P(Curl, TransportContract, CurlHarness);
INSTANTIATE_TYPED_TEST_SUITE_P(Scripted, TransportContract, ScriptedHarness);

}  // namespace
}  // namespace corvent::http::test
