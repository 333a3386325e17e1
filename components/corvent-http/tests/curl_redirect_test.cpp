// Redirects followed by the libcurl client between two loopback origins: method, body and credentials
// by status and origin, the URLs the rule sees, and the redirect reply when the client stops.
#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "test_support.hpp"

namespace corvent::http::test {
namespace {

enum class Target { SameOrigin, OtherOrigin };
enum class Body { None, Bytes, Stream };

// One row of the table below: the redirect status and the request that meets it, then what has to
// reach the target. `name` becomes part of the test's name.
struct RedirectCase {
    const char* name;
    int status;
    const char* method;
    Body body;
    Target target;
    // Expected at the redirect target; an empty method: the redirect reply comes back instead.
    const char* arrives_as;
    bool body_arrives;
    bool credentials_arrive;
};

class CurlRedirect : public ::testing::TestWithParam<RedirectCase> {};

// Sends one request to `/start` on the first server, which redirects to `/end` either on itself or
// on the second server. The test then compares what arrived there with the row. The two servers
// differ in origin, which decides whether credentials may travel along.
TEST_P(CurlRedirect, FollowsByStatusMethodAndOrigin) {
    const auto& c = GetParam();
    LoopbackServer other([](const ServerRequest&) { return reply(200, "other"); });
    // The handler holds this by reference and reads it when a request arrives, so it must be
    // declared before the server and filled in before the request is sent.
    std::string location;
    LoopbackServer first([&](const ServerRequest& request) {
        if (request.target == "/start") return reply(c.status, "redirect page", {{"Location", location}});
        return reply(200, "same");
    });
    // The same-origin case uses a relative location, so resolving it against the request's URL is
    // tested as well; the other case has to be absolute.
    location = c.target == Target::SameOrigin ? "/end?x=1" : other.url("/end?x=1").text();
    const Url expected_end = c.target == Target::SameOrigin ? first.url("/end?x=1") : other.url("/end?x=1");

    std::vector<std::vector<std::string>> visited_seen;
    ClientOptions options;
    options.redirect_rule = [&](const Url& next, std::span<const Url> visited) {
        EXPECT_EQ(next, expected_end);
        std::vector<std::string> texts;
        for (const auto& url : visited) texts.push_back(url.text());
        // Collected here and compared after the exchange, which also shows how many times the rule
        // was asked.
        visited_seen.push_back(texts);
        return true;
    };
    Request request;
    request.method = c.method;
    request.url = first.url("/start");
    // `X-Kept` is the control: it has to survive every redirect, which shows that only the chosen
    // headers are dropped.
    request.headers = {
        {"Authorization", "Bearer t"}, {"Cookie", "a=b"}, {"X-Kept", "yes"}, {"Content-Type", "text/plain"}};
    if (c.body == Body::Bytes) request.body = std::string("the body");
    if (c.body == Body::Stream) {
        // Shared, so that copies of the reader go on from the same position. Each read hands out
        // what fits and removes it; the 13 bytes go out in one read if the buffer is large enough,
        // and the next read returns 0 for the end.
        auto left = std::make_shared<std::string>("streamed body");
        request.body = std::make_shared<StreamBody>(StreamBody{[left](std::span<char> out) {
                                                                   const std::size_t n =
                                                                       std::min(out.size(), left->size());
                                                                   left->copy(out.data(), n);
                                                                   left->erase(0, n);
                                                                   return n;
                                                               },
                                                               std::nullopt});
    }
    const auto response = make_client(options)->send(request);
    ASSERT_TRUE(response) << response.error().display();
    // The rule is asked exactly once, with only the start URL as visited. This holds for the
    // returned stream cases too, because the rule is asked before the body turns out not to be
    // repeatable.
    EXPECT_EQ(visited_seen, (std::vector<std::vector<std::string>>{{first.url("/start").text()}}));

    // A stream body cannot be sent a second time, so 307 and 308 hand back the redirect reply with
    // its own body and URL, and no server gets a second request.
    if (std::string_view(c.arrives_as).empty()) {
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->body, "redirect page");
        EXPECT_EQ(response->final_url, first.url("/start"));
        EXPECT_TRUE(other.requests().empty());
        EXPECT_EQ(first.requests().size(), 1u);
        return;
    }
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->final_url, expected_end);
    const auto& server = c.target == Target::SameOrigin ? first : other;
    // Held in a local variable because `arrived` refers to an element of it.
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    const ServerRequest& arrived = requests.back();
    EXPECT_EQ(arrived.target, "/end?x=1");
    EXPECT_EQ(arrived.method, c.arrives_as);
    // PermanentDeleteSame has no body to deliver, yet its Content-Type is still expected below,
    // because that depends on the status alone.
    EXPECT_EQ(!arrived.body.empty(), c.body_arrives);
    // The headers that describe the body go with it: kept by 307 and 308, dropped by the others.
    EXPECT_EQ(find_header(arrived.headers, "content-type").has_value(), c.status >= 307);
    EXPECT_EQ(find_header(arrived.headers, "authorization").has_value(), c.credentials_arrive);
    EXPECT_EQ(find_header(arrived.headers, "cookie").has_value(), c.credentials_arrive);
    EXPECT_EQ(find_header(arrived.headers, "x-kept"), "yes");
    if (c.body_arrives) {
        EXPECT_EQ(arrived.body, "the body");
    }
}

// The rows cover 301, 302 and 303, which turn POST and PUT into GET but leave HEAD alone, and 307
// and 308, which keep method and body. SeeOtherStreamSame can be followed although its body is a
// stream, because 303 drops the body anyway.
INSTANTIATE_TEST_SUITE_P(
    StatusMethodOrigin, CurlRedirect,
    ::testing::Values(
        RedirectCase{"MovedPostSame", 301, "POST", Body::Bytes, Target::SameOrigin, "GET", false, true},
        RedirectCase{"FoundPostOther", 302, "POST", Body::Bytes, Target::OtherOrigin, "GET", false, false},
        RedirectCase{"FoundGetOther", 302, "GET", Body::None, Target::OtherOrigin, "GET", false, false},
        RedirectCase{"SeeOtherPutSame", 303, "PUT", Body::Bytes, Target::SameOrigin, "GET", false, true},
        RedirectCase{"SeeOtherHeadOther", 303, "HEAD", Body::None, Target::OtherOrigin, "HEAD", false, false},
        RedirectCase{"SeeOtherStreamSame", 303, "POST", Body::Stream, Target::SameOrigin, "GET", false, true},
        RedirectCase{"TemporaryPostSame", 307, "POST", Body::Bytes, Target::SameOrigin, "POST", true, true},
        RedirectCase{"TemporaryPostOther", 307, "POST", Body::Bytes, Target::OtherOrigin, "POST", true, false},
        RedirectCase{"PermanentPutOther", 308, "PUT", Body::Bytes, Target::OtherOrigin, "PUT", true, false},
        RedirectCase{"PermanentDeleteSame", 308, "DELETE", Body::None, Target::SameOrigin, "DELETE", false, true},
        RedirectCase{"TemporaryStreamReturned", 307, "POST", Body::Stream, Target::OtherOrigin, "", false, false},
        RedirectCase{"PermanentStreamReturned", 308, "PUT", Body::Stream, Target::SameOrigin, "", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Having no rule and having a rule that refuses must look the same to the caller: the 302 itself,
// with its Location and the URL that was asked for.
TEST(CurlRedirectStop, RuleThatSaysNoGetsTheRedirectReply) {
    LoopbackServer server([](const ServerRequest& request) {
        if (request.target == "/start") return reply(302, "go", {{"Location", "/next"}});
        return reply(200);
    });
    for (const bool with_rule : {false, true}) {
        ClientOptions options;
        if (with_rule) options.redirect_rule = [](const Url&, std::span<const Url>) { return false; };
        Request request;
        request.url = server.url("/start");
        const auto response = make_client(options)->send(request);
        ASSERT_TRUE(response) << response.error().display();
        EXPECT_EQ(response->status, 302);
        EXPECT_EQ(find_header(response->headers, "location"), "/next");
        EXPECT_EQ(response->final_url, server.url("/start"));
    }
    // One request to `/start` from each round and none to `/next`.
    EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace corvent::http::test
