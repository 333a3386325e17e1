// Which request a redirect turns into, and how the client follows redirects and keeps its total time limit,
// on the scripted transport with its clock.
#include <gtest/gtest.h>

#include "corvent/http/redirects.hpp"
#include "corvent/http/testing/scripted_transport.hpp"

namespace corvent::http {
namespace {

using std::chrono::milliseconds;
using testing::RecordedRequest;
using testing::Scripted;
using testing::ScriptedTransport;

// Dereferences without a check, so the text must be a URL that parses.
Url url(std::string_view text) { return *Url::parse(text); }

enum class Body { None, Bytes, Stream };

Request make_request(std::string method, Body body, std::string_view from = "https://api.example/start") {
    Request request;
    request.method = std::move(method);
    request.url = url(from);
    // Two headers carry credentials, one describes the body and one is neutral, so each group can
    // be checked apart. "COOKIE" is in capitals to show that names are matched without regard to
    // case.
    request.headers = {
        {"Authorization", "Bearer secret"}, {"COOKIE", "session=1"}, {"Content-Type", "text/plain"}, {"X-Trace", "7"}};
    if (body == Body::Bytes) request.body = std::string("payload");
    if (body == Body::Stream) {
        // Returns 0 at once, because these tests depend on the kind of body and not on its bytes.
        // A stream cannot be read a second time, which is what makes it differ from Bytes.
        request.body = std::make_shared<StreamBody>(StreamBody{[](std::span<char>) { return 0; }, {}});
    }
    return request;
}

// When `follows` is false the test stops early, and the expectations after it are not looked at.
struct RedirectCase {
    const char* name;
    std::uint16_t status;
    const char* method;
    Body body;
    const char* next;
    bool follows;
    const char* expected_method;
    bool body_kept;
    bool credentials_kept;
};

class RedirectedRequest : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(RedirectedRequest, ChangesMethodBodyAndCredentialsByStatusAndOrigin) {
    const auto& c = GetParam();
    const Request current = make_request(c.method, c.body);
    const auto next = redirected_request(current, c.status, url(c.next));
    // Must be an ASSERT, as `next` is dereferenced below.
    ASSERT_EQ(next.has_value(), c.follows);
    if (!c.follows) return;
    EXPECT_EQ(next->url, url(c.next));
    EXPECT_EQ(next->method, c.expected_method);
    // Index 0 is the empty body. Only the kind of body is compared, so for a request that had none
    // the Content-Type check on the next line tells kept from dropped.
    EXPECT_EQ(next->body.index(), c.body_kept ? current.body.index() : 0u);
    EXPECT_EQ(find_header(next->headers, "content-type").has_value(), c.body_kept);
    EXPECT_EQ(find_header(next->headers, "authorization").has_value(), c.credentials_kept);
    EXPECT_EQ(find_header(next->headers, "cookie").has_value(), c.credentials_kept);
    EXPECT_EQ(find_header(next->headers, "x-trace"), "7");
}

INSTANTIATE_TEST_SUITE_P(
    StatusMethodOrigin, RedirectedRequest,
    ::testing::Values(
        RedirectCase{"MovedPostSameOrigin", 301, "POST", Body::Bytes, "https://api.example/a", true, "GET", false,
                     true},
        RedirectCase{"FoundPostOtherHost", 302, "POST", Body::Bytes, "https://cdn.example/a", true, "GET", false,
                     false},
        RedirectCase{"SeeOtherPut", 303, "PUT", Body::Bytes, "https://API.example:443/a", true, "GET", false, true},
        RedirectCase{"SeeOtherHead", 303, "HEAD", Body::None, "https://api.example/a", true, "HEAD", false, true},
        RedirectCase{"MovedHead", 301, "HEAD", Body::None, "https://api.example/a", true, "HEAD", false, true},
        RedirectCase{"SeeOtherStream", 303, "POST", Body::Stream, "https://api.example/a", true, "GET", false, true},
        RedirectCase{"TemporaryPostSame", 307, "POST", Body::Bytes, "https://api.example/a", true, "POST", true, true},
        RedirectCase{"PermanentPatchOtherPort", 308, "PATCH", Body::Bytes, "https://api.example:8443/a", true, "PATCH",
                     true, false},
        RedirectCase{"TemporaryOtherScheme", 307, "DELETE", Body::None, "http://api.example/a", true, "DELETE", true,
                     false},
        RedirectCase{"TemporaryStreamCannotRepeat", 307, "POST", Body::Stream, "https://api.example/a", false, "",
                     false, false},
        RedirectCase{"PermanentStreamCannotRepeat", 308, "PUT", Body::Stream, "https://api.example/a", false, "", false,
                     false},
        RedirectCase{"NotModifiedIsNoRedirect", 304, "GET", Body::None, "https://api.example/a", false, "", false,
                     false},
        RedirectCase{"OkIsNoRedirect", 200, "GET", Body::None, "https://api.example/a", false, "", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RedirectedRequest, CredentialsDroppedOnceStayDroppedBackOnTheFirstOrigin) {
    const Request first = make_request("GET", Body::None);
    // The credentials are removed from the request itself, and the next step is built from `away`,
    // not from `first`. Nothing is left to bring back when the chain returns to the first host.
    const auto away = redirected_request(first, 302, url("https://other.example/x"));
    ASSERT_TRUE(away);
    const auto back = redirected_request(*away, 302, url("https://api.example/y"));
    ASSERT_TRUE(back);
    EXPECT_FALSE(find_header(back->headers, "authorization"));
}

// The client over the scripted transport, with the transport's clock.
struct Following {
    // Shared with the client, so a test can still queue replies and look at the requests after the
    // client has them.
    std::shared_ptr<ScriptedTransport> hops = std::make_shared<ScriptedTransport>();
    std::vector<std::pair<std::string, std::vector<std::string>>> asked;  // next URL, visited URLs
    // Read each time the rule runs, so a test can change its mind between two sends.
    bool answer = true;

    std::shared_ptr<HttpTransport> client(milliseconds total = milliseconds(10000), bool with_rule = true) {
        RedirectRule rule;
        if (with_rule) {
            // Captures `this`, so the object must stay in place for as long as a client made from
            // it is used. Without a rule, an empty RedirectRule is passed on.
            rule = [this](const Url& next, std::span<const Url> visited) {
                // Copied as text because a span does not own the URLs it shows.
                std::vector<std::string> texts;
                for (const auto& seen : visited) texts.push_back(seen.text());
                asked.emplace_back(next.text(), texts);
                return answer;
            };
        }
        // Time comes from the transport's own clock, so the limits are tested without real
        // waiting.
        return follow_redirects(hops, std::move(rule), total, hops->clock());
    }
    std::vector<std::string> sent_urls() const {
        std::vector<std::string> urls;
        for (const auto& request : hops->requests()) urls.push_back(request.url);
        return urls;
    }
};

TEST(FollowRedirects, AsksTheRuleWithEveryUrlVisitedAndReportsTheFinalUrl) {
    Following f;
    f.hops->push(Scripted::redirect(302, "/b"));
    f.hops->push(Scripted::redirect(301, "https://cdn.example/c?x=1"));
    f.hops->push(Scripted::reply(200, "done"));
    const auto response = f.client()->send(make_request("GET", Body::None));
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "done");
    EXPECT_EQ(response->final_url.text(), "https://cdn.example/c?x=1");
    using Asked = std::vector<std::pair<std::string, std::vector<std::string>>>;
    // The visited list starts with the first URL and ends with the one that sent the redirect. The
    // next URL is not in it yet: the first question lists one URL, the second two.
    EXPECT_EQ(f.asked, (Asked{{"https://api.example/b", {"https://api.example/start"}},
                              {"https://cdn.example/c?x=1", {"https://api.example/start", "https://api.example/b"}}}));
    EXPECT_EQ(f.sent_urls(), (std::vector<std::string>{"https://api.example/start", "https://api.example/b",
                                                       "https://cdn.example/c?x=1"}));
}

// `rule_asked` separates replies that are handed back before the rule is consulted from those
// where the rule had its say.
struct ReturnedCase {
    const char* name;
    Scripted reply;
    Body body;
    bool with_rule;
    bool rule_asked;
};

class RedirectReturned : public ::testing::TestWithParam<ReturnedCase> {};

TEST_P(RedirectReturned, GivesBackTheRedirectReplyWithoutAnotherRequest) {
    const auto& c = GetParam();
    Following f;
    // The rule refuses whenever it is asked, so no case here may lead to a second request.
    f.answer = false;
    f.hops->push(c.reply);
    const auto response = f.client(milliseconds(10000), c.with_rule)->send(make_request("POST", c.body));
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->status, c.reply.outcome->status);
    EXPECT_EQ(response->final_url.text(), "https://api.example/start");
    EXPECT_EQ(f.hops->requests().size(), 1u);
    EXPECT_EQ(f.asked.size(), c.rule_asked ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectReturned,
    ::testing::Values(
        ReturnedCase{"RuleStops", Scripted::redirect(302, "/next"), Body::Bytes, true, true},
        ReturnedCase{"NoRule", Scripted::redirect(302, "/next"), Body::Bytes, false, false},
        ReturnedCase{"NoLocation", Scripted::reply(302), Body::Bytes, true, false},
        ReturnedCase{"LocationDoesNotParse", Scripted::redirect(301, "http://[::1"), Body::Bytes, true, false},
        ReturnedCase{"LocationOtherScheme", Scripted::redirect(301, "ftp://files.example/"), Body::Bytes, true, false},
        ReturnedCase{"StreamBodyCannotRepeat", Scripted::redirect(307, "/next"), Body::Stream, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FollowRedirects, EndsALoopThatTheRuleNeverStops) {
    Following f;
    // Every reply points back to the URL just requested, and the rule always agrees, so only the
    // client's own bound can end this.
    for (int i = 0; i < 100; ++i) f.hops->push(Scripted::redirect(302, "/start"));
    const auto response = f.client()->send(make_request("GET", Body::None));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 302);
    // Replies left over show that the client stopped before using all 100. What it returns is the
    // last redirect, not an error.
    EXPECT_GT(f.hops->pending(), 0u);
}

TEST(FollowRedirects, SinkNeverSeesBodiesOfRedirectReplies) {
    Following f;
    f.hops->push(Scripted::reply(302, "moved page", {{"Location", "/b"}}));
    f.hops->push(Scripted::reply(200, "final"));
    std::string received;
    const auto response = f.client()->send_to(make_request("GET", Body::None), [&](std::string_view piece) {
        received += piece;
        return true;
    });
    ASSERT_TRUE(response);
    EXPECT_EQ(received, "final");
    // The final body went to the sink piece by piece, so the response itself holds none.
    EXPECT_EQ(response->body, "");

    // With the rule refusing, the redirect becomes the final answer. Its body still stays away
    // from the sink and is returned in the response, where the caller can read it.
    f.answer = false;
    f.hops->push(Scripted::reply(302, "moved page", {{"Location", "/b"}}));
    received.clear();
    const auto stopped = f.client()->send_to(make_request("GET", Body::None), [&](std::string_view piece) {
        received += piece;
        return true;
    });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(received, "");
    EXPECT_EQ(stopped->body, "moved page");
}

// Time limits: each exchange gets what is left of the total (shortened by the request's own limit).
struct LimitCase {
    const char* name;
    milliseconds total;
    // Empty means that only the total applies.
    std::optional<milliseconds> request_limit;
    std::vector<milliseconds> hop_takes;            // redirects until the last, which answers 200
    std::vector<milliseconds> expected_hop_limits;  // as each exchange was given
    bool times_out;
};

class TotalLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(TotalLimit, SpansAllRedirectsAndOnlyShortens) {
    const auto& c = GetParam();
    Following f;
    for (std::size_t i = 0; i < c.hop_takes.size(); ++i) {
        // All but the last reply are 307 redirects, each using up its share of the scripted time
        // before the next exchange starts.
        const bool last = i + 1 == c.hop_takes.size();
        f.hops->push(
            (last ? Scripted::reply(200) : Scripted::redirect(307, "/hop" + std::to_string(i))).taking(c.hop_takes[i]));
    }
    Request request = make_request("GET", Body::None);
    request.timeout = c.request_limit;
    const auto response = f.client(c.total)->send(request);
    std::vector<milliseconds> given;
    // Dereferenced without a check: every exchange must be given a limit, even if the request had
    // none. An exchange that was never started adds no entry, so the list can be shorter than
    // `hop_takes`.
    for (const auto& sent : f.hops->requests()) given.push_back(*sent.timeout);
    EXPECT_EQ(given, c.expected_hop_limits);
    ASSERT_EQ(response.has_value(), !c.times_out);
    if (c.times_out) {
        EXPECT_EQ(response.error().kind, HttpError::Kind::Timeout);
        // Holds also when time runs out between two exchanges, because the first request had
        // already gone out.
        EXPECT_TRUE(response.error().maybe_sent);
    }
}

using ms = milliseconds;
// Each exchange gets the smaller of the request's limit and what is left of the total. With 1000
// ms in all and hops of 300 and 450, the limits are 1000, 700 and 250. A first hop that takes all
// 1000 leaves nothing, so the second is never sent and one limit is listed. After a hop of 600
// there are 400 left, and an exchange that needs 500 times out.
INSTANTIATE_TEST_SUITE_P(
    Cases, TotalLimit,
    ::testing::Values(
        LimitCase{"OneExchangeGetsTheTotal", ms(1000), std::nullopt, {ms(10)}, {ms(1000)}, false},
        LimitCase{"RequestLimitShortens", ms(1000), ms(400), {ms(10)}, {ms(400)}, false},
        LimitCase{"RequestLimitNeverLengthens", ms(1000), ms(5000), {ms(10)}, {ms(1000)}, false},
        LimitCase{"LaterExchangesGetWhatIsLeft",
                  ms(1000),
                  std::nullopt,
                  {ms(300), ms(450), ms(10)},
                  {ms(1000), ms(700), ms(250)},
                  false},
        LimitCase{"NothingLeftAfterARedirect", ms(1000), std::nullopt, {ms(1000), ms(10)}, {ms(1000)}, true},
        LimitCase{"ExchangeLongerThanItsShare", ms(1000), std::nullopt, {ms(600), ms(500)}, {ms(1000), ms(400)}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FollowRedirects, FailureAfterARedirectCountsAsMaybeSent) {
    struct Case {
        std::vector<Scripted> script;
        bool maybe_sent;
    };
    // A refused connection means nothing was sent, so the first case says false. The same refusal
    // after a redirect says true, because the POST had already reached the first server. In the
    // last case the transport's own true is passed on.
    const std::vector<Case> cases = {
        {{Scripted::fail(HttpError::connect("refused"))}, false},
        {{Scripted::redirect(307, "https://other.example/"), Scripted::fail(HttpError::connect("refused"))}, true},
        {{Scripted::fail(HttpError::timeout(true, "slow"))}, true},
    };
    for (const auto& c : cases) {
        Following f;
        for (const auto& scripted : c.script) f.hops->push(scripted);
        const auto response = f.client()->send(make_request("POST", Body::Bytes));
        ASSERT_FALSE(response);
        // The kind of error stays that of the last exchange; the earlier redirect changes only
        // `maybe_sent`.
        EXPECT_EQ(response.error().kind, c.script.back().outcome.error().kind);
        EXPECT_EQ(response.error().maybe_sent, c.maybe_sent);
    }
}

}  // namespace
}  // namespace corvent::http
