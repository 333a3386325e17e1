/*
 * Checks how a Gateway orders its origins, fails over from one to the next and remembers the one
 * that answered. A test queues answers by URL on the scripted transport, sends through gateway(),
 * then looks at the result, the preferred index and the URLs that were asked for. The gateway is
 * built on first use, so a test edits the config or swaps the transport before that call, or
 * resets built to start again. The later tests cover URL matching, endpoint URLs, client options
 * and the process-wide instance.
 */
#include <gtest/gtest.h>

#include <thread>

#include "corvent/auth/gateway.hpp"
#include "operator_double.hpp"

namespace corvent::auth {
namespace {

using namespace std::chrono_literals;
using http::HttpError;
using http::testing::Scripted;
using http::testing::ScriptedTransport;
using testing::OperatorKey;

constexpr std::string_view kApi = "api/v1/user/info?lang=en";

std::string at(std::string_view origin, std::string_view rest = kApi) {
    return std::string(origin) + std::string(rest);
}

class GatewayOnDouble : public ::testing::Test {
protected:
    GatewayOnDouble() : config(testing::test_config(key)) {}

    // Builds the gateway once and then returns the same one, so the preferred origin carries over
    // from one send to the next within a test. A config change made after the first call has no
    // part in a new build until built is reset. create() must succeed here, as the pointer is
    // dereferenced unchecked.
    const Gateway& gateway() {
        if (!built) built = Gateway::create(config, endpoint);
        return *built;
    }
    // The URL must parse, because the result is dereferenced without a check. The body and the
    // timeout keep their defaults; tests that need others set them on the returned request.
    static http::Request get(std::string_view url, std::string method = "GET") {
        http::Request request;
        request.method = std::move(method);
        request.url = *Url::parse(url);
        return request;
    }
    // The URLs the origins were asked for, in order (sealed origins by the inner URL at their address).
    std::vector<std::string> asked() const {
        std::vector<std::string> urls;
        for (const auto& r : scripted->requests()) urls.push_back(r.url);
        return urls;
    }

    // The order of these members matters, since they are initialised from top to bottom: config
    // takes the public half of key, and endpoint keeps a reference to key and shares scripted. The
    // gateway comes last, so it is destroyed before what it was built from.
    OperatorKey key;
    DiscoveryConfig config;
    std::shared_ptr<ScriptedTransport> scripted = std::make_shared<ScriptedTransport>();
    std::shared_ptr<testing::SealedEndpoint> endpoint = std::make_shared<testing::SealedEndpoint>(key, scripted);
    std::unique_ptr<Gateway> built;
};

TEST_F(GatewayOnDouble, ListsPrimaryBackupAndSealedFallbacksInOrder) {
    // One primary, one backup and three fallbacks make 5. The positions checked here are the
    // numbers that preferred_index() gives in the tests below, for example 1 for the backup and 4
    // for the last fallback.
    const auto& origins = gateway().origins();
    ASSERT_EQ(origins.size(), 5u);
    const std::pair<std::string_view, bool> expected[] = {{testing::kPrimary, false},
                                                          {testing::kBackup, false},
                                                          {testing::kFallbackByName, true},
                                                          {testing::kFallbackA, true},
                                                          {testing::kFallbackB, true}};
    for (std::size_t i = 0; i < origins.size(); ++i) {
        EXPECT_EQ(origins[i].url.text(), expected[i].first);
        EXPECT_EQ(origins[i].sealed, expected[i].second);
    }
}

TEST_F(GatewayOnDouble, LeavesOutInvalidOriginsAndSealedOnesWithoutAKey) {
    // The plain-http backup is dropped and the https one stays, and the added fallback is dropped
    // because its path is not the primary's. The count is therefore still 1 + 1 + 3 = 5.
    config.backup_shell_urls = {"http://backup.example/v1/projects/quendara/", std::string(testing::kBackup)};
    config.fallback_http_shell_urls.push_back("http://192.0.2.9/other/");
    EXPECT_EQ(gateway().origins().size(), 5u);

    // Without a usable seal key the three sealed fallbacks go, which leaves the primary and the
    // backup. Resetting built makes gateway() read the changed config.
    config.seal_public_key = "AAAA";
    built.reset();
    EXPECT_EQ(gateway().origins().size(), 2u);

    // In this mode the count falls from 2 to 1, so the configured backup is not listed either.
    config.mode = std::string(kModeSigned);
    built.reset();
    EXPECT_EQ(gateway().origins().size(), 1u);

    // A primary that fails the https rule leaves no gateway at all. create() is called directly
    // because gateway() would dereference the null result.
    config.shell_url = "http://primary.example/v1/projects/quendara/";
    EXPECT_EQ(Gateway::create(config, endpoint), nullptr);
}

TEST_F(GatewayOnDouble, A503ThenA200ReturnsThe200AndPrefersThatOriginNext) {
    scripted->push_for(at(testing::kPrimary), Scripted::reply(503));
    scripted->push_for(at(testing::kBackup), Scripted::reply(200, "from backup"));
    auto response = gateway().send(get(at(testing::kPrimary)));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->body, "from backup");
    EXPECT_EQ(gateway().preferred_index(), 1u);

    // Only the backup has an answer queued. The request still names the primary's URL, but the
    // send starts at preferred index 1, so the third URL asked for is the backup's again.
    scripted->push_for(at(testing::kBackup), Scripted::reply(200, "again"));
    ASSERT_TRUE(gateway().send(get(at(testing::kPrimary))).has_value());
    EXPECT_EQ(asked(), (std::vector<std::string>{at(testing::kPrimary), at(testing::kBackup), at(testing::kBackup)}));
}

TEST_F(GatewayOnDouble, FromTheLastOriginTheRingGoesOnWithThePrimary) {
    // Make the last fallback preferred: every other origin fails once.
    for (auto origin : {testing::kPrimary, testing::kBackup}) {
        scripted->push_for(at(origin), Scripted::fail(HttpError::connect("refused")));
    }
    // Answers for sealed origins are queued under the inner URL, because SealedEndpoint opens the
    // request and asks the scripted transport for that path at the origin's own address. The 502
    // and the 504 each push the send on by one origin.
    scripted->push_for("http://backup.example/v1/projects/quendara/" + std::string(kApi), Scripted::reply(502));
    scripted->push_for("http://192.0.2.5:4004/v1/projects/quendara/" + std::string(kApi), Scripted::reply(504));
    scripted->push_for("http://192.0.2.6:4004/v1/projects/quendara/" + std::string(kApi), Scripted::reply(200, "last"));
    ASSERT_EQ(gateway().send(get(at(testing::kPrimary)))->body, "last");
    EXPECT_EQ(gateway().preferred_index(), 4u);

    // The send starts at index 4, and after the 503 the ring wraps round to (4 + 1) mod 5 = 0, the
    // primary. The first send asked five origins and this one asks two, which gives the 7 URLs
    // below, with the new ones at positions 5 and 6.
    scripted->push_for("http://192.0.2.6:4004/v1/projects/quendara/" + std::string(kApi), Scripted::reply(503));
    scripted->push_for(at(testing::kPrimary), Scripted::reply(200, "primary"));
    ASSERT_EQ(gateway().send(get(at(testing::kPrimary)))->body, "primary");
    const auto urls = asked();
    ASSERT_EQ(urls.size(), 7u);
    EXPECT_EQ(urls[5], "http://192.0.2.6:4004/v1/projects/quendara/" + std::string(kApi));
    EXPECT_EQ(urls[6], at(testing::kPrimary));
    EXPECT_EQ(gateway().preferred_index(), 0u);
}

TEST_F(GatewayOnDouble, AnyOtherStatusIsFinalAtOnceAndPreferred) {
    for (std::uint16_t status : {404, 401, 500, 301, 200}) {
        // Each status needs a fresh gateway, so that the primary is asked first again, and a fresh
        // transport, so that the request count starts at zero. The endpoint is rebuilt too,
        // because the old one still holds the old transport.
        built.reset();
        scripted = std::make_shared<ScriptedTransport>();
        endpoint = std::make_shared<testing::SealedEndpoint>(key, scripted);
        scripted->push_for(at(testing::kPrimary), Scripted::reply(503));
        scripted->push_for(at(testing::kBackup), Scripted::reply(status));
        auto response = gateway().send(get(at(testing::kPrimary)));
        ASSERT_TRUE(response.has_value()) << status;
        EXPECT_EQ(response->status, status);
        EXPECT_EQ(scripted->requests().size(), 2u) << status;
        // Even a 401 or a 500 makes the backup preferred: what counts is that the origin gave a
        // final answer, not that the answer was a success.
        EXPECT_EQ(gateway().preferred_index(), 1u) << status;
    }
}

TEST_F(GatewayOnDouble, RetryableStatusesEverywhereReturnTheLastOne) {
    // One status for each origin in list order. The first and the last are both 429, so the status
    // alone could not tell them apart; the body "n4" proves that the answer came from the fifth
    // origin and not from the first, which says "n0".
    const std::uint16_t statuses[] = {429, 408, 502, 503, 429};
    for (std::size_t i = 0; i < gateway().origins().size(); ++i) {
        // Sealed origins are joined in the same way as direct ones, which gives the inner URL that
        // the scripted transport sees for them.
        const Url url = *gateway().origins()[i].url.join(kApi);
        scripted->push_for(url.text(), Scripted::reply(statuses[i], "n" + std::to_string(i)));
    }
    auto response = gateway().send(get(at(testing::kPrimary)));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 429);
    EXPECT_EQ(response->body, "n4");
    EXPECT_EQ(gateway().preferred_index(), 0u);  // a retryable answer moves nothing
}

TEST_F(GatewayOnDouble, TheLastFailureDecidesBetweenTimeoutAndNetwork) {
    // Without fallbacks the backup is the last origin, so its failure is the one that decides the
    // error kind.
    config.fallback_http_shell_urls.clear();
    scripted->push_for(at(testing::kPrimary), Scripted::fail(HttpError::connect("refused")));
    scripted->push_for(at(testing::kBackup), Scripted::fail(HttpError::timeout(false, "connect timed out")));
    auto timed_out = gateway().send(get(at(testing::kPrimary)));
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_EQ(timed_out.error().kind, GatewayError::Kind::Timeout);

    // The same two origins with the timeout first and the TLS failure last give Network. This also
    // shows that a send in which everything failed leaves the primary as the starting point: had
    // it begun at the backup, the timeout would have come last.
    scripted->push_for(at(testing::kPrimary), Scripted::fail(HttpError::timeout(true, "slow")));
    scripted->push_for(at(testing::kBackup), Scripted::fail(HttpError::tls("bad certificate")));
    EXPECT_EQ(gateway().send(get(at(testing::kPrimary))).error().kind, GatewayError::Kind::Network);
}

TEST_F(GatewayOnDouble, ASealedFailureAtTheLastOriginIsNetworkEvenWhenItTimedOut) {
    for (auto origin : {testing::kPrimary, testing::kBackup}) {
        scripted->push_for(at(origin), Scripted::fail(HttpError::timeout(false, "connect timed out")));
    }
    // SealedEndpoint passes the scripted timeout on unchanged, so the change to Network happens on
    // the gateway's side. The same timeout at a direct origin is reported as Timeout, as the test
    // above shows.
    for (auto origin : {testing::kFallbackByName, testing::kFallbackA, testing::kFallbackB}) {
        scripted->push_for(at(origin), Scripted::fail(HttpError::timeout(true, "slow")));
    }
    auto result = gateway().send(get(at(testing::kPrimary)));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, GatewayError::Kind::Network);
    EXPECT_EQ(scripted->requests().size(), 5u);
}

// A POST or PATCH that may have reached an origin is not repeated on another: it could place an order twice.
TEST_F(GatewayOnDouble, AWriteThatMayHaveBeenSentIsNotTriedElsewhere) {
    struct Case {
        const char* method;
        HttpError failure;
        bool tried_elsewhere;
        std::optional<GatewayError::Kind> result;  // none: the backup's 200
    };
    // The method and the flag in the failure decide together. With true the request may have left,
    // so POST and PATCH stop there, in lower case as well, while GET and PUT go on to the backup.
    // With false, or with a refused connection, nothing was delivered and even a POST may go on.
    const Case cases[] = {
        {"POST", HttpError::timeout(true, "no reply"), false, GatewayError::Kind::Timeout},
        {"PATCH", HttpError::other(true, "connection reset"), false, GatewayError::Kind::Network},
        {"post", HttpError::timeout(true, "no reply"), false, GatewayError::Kind::Timeout},
        {"POST", HttpError::connect("refused"), true, std::nullopt},
        {"POST", HttpError::timeout(false, "connect timed out"), true, std::nullopt},
        {"GET", HttpError::timeout(true, "no reply"), true, std::nullopt},
        {"PUT", HttpError::other(true, "connection reset"), true, std::nullopt},
    };
    for (const auto& c : cases) {
        // A case that stops early leaves the backup's 200 unused in its queue. Starting over with
        // a new transport keeps that answer out of the next case and lets the request count start
        // at zero.
        built.reset();
        scripted = std::make_shared<ScriptedTransport>();
        endpoint = std::make_shared<testing::SealedEndpoint>(key, scripted);
        scripted->push_for(at(testing::kPrimary), Scripted::fail(c.failure));
        scripted->push_for(at(testing::kBackup), Scripted::reply(200));
        auto result = gateway().send(get(at(testing::kPrimary), c.method));
        EXPECT_EQ(scripted->requests().size(), c.tried_elsewhere ? 2u : 1u) << c.method << " " << c.failure.display();
        if (c.result) {
            ASSERT_FALSE(result.has_value()) << c.method;
            EXPECT_EQ(result.error().kind, *c.result);
        } else {
            EXPECT_TRUE(result.has_value()) << c.method << " " << c.failure.display();
        }
    }
}

TEST_F(GatewayOnDouble, ASealedWriteThatMayHaveBeenCarriedOutIsNotTriedElsewhere) {
    // The origins are now the primary and two sealed fallbacks. The refused connection lets the
    // POST move on to the first fallback, where the timeout after sending ends it: two requests in
    // all, and the second fallback is never asked.
    config.backup_shell_urls.clear();
    config.fallback_http_shell_urls = {std::string(testing::kFallbackA), std::string(testing::kFallbackB)};
    scripted->push_for(at(testing::kPrimary), Scripted::fail(HttpError::connect("refused")));
    scripted->push_for(at(testing::kFallbackA), Scripted::fail(HttpError::timeout(true, "no reply")));
    auto post = gateway().send(get(at(testing::kPrimary), "POST"));
    ASSERT_FALSE(post.has_value());
    EXPECT_EQ(post.error().kind, GatewayError::Kind::Network);
    EXPECT_EQ(scripted->requests().size(), 2u);

    // With the same two failures a GET goes on to the second fallback and gets its 200, so it was
    // the method that stopped the POST and not the sealed failure as such.
    scripted->push_for(at(testing::kPrimary), Scripted::fail(HttpError::connect("refused")));
    scripted->push_for(at(testing::kFallbackA), Scripted::fail(HttpError::timeout(true, "no reply")));
    scripted->push_for(at(testing::kFallbackB), Scripted::reply(200));
    EXPECT_TRUE(gateway().send(get(at(testing::kPrimary), "GET")).has_value());
}

TEST_F(GatewayOnDouble, RetryableStatusesFailOverEvenForWrites) {
    // The rule against repeating a write covers failures that bring no answer. A 503 is an answer,
    // so the POST goes on to the backup, and the 201 from there is final.
    scripted->push_for(at(testing::kPrimary), Scripted::reply(503));
    scripted->push_for(at(testing::kBackup), Scripted::reply(201));
    auto response = gateway().send(get(at(testing::kPrimary), "POST"));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 201);
}

TEST_F(GatewayOnDouble, AStreamBodyIsNeverSent) {
    http::Request request = get(at(testing::kPrimary), "POST");
    // The reader gives 0 bytes at once, so it is the kind of body that gets refused and not its
    // content. The refusal comes before any origin is asked.
    request.body =
        std::make_shared<http::StreamBody>(http::StreamBody{[](std::span<char>) { return std::size_t{0}; }, 0});
    auto result = gateway().send(request);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, GatewayError::Kind::Network);
    EXPECT_TRUE(scripted->requests().empty());
}

TEST_F(GatewayOnDouble, SendRefusesAPathOutsideThePrimarysAndSendsNothing) {
    // Scheme and host are the primary's; only the project in the path differs. That is enough for
    // a Network error without a request.
    auto result = gateway().send(get("https://primary.example/v1/projects/other/x"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, GatewayError::Kind::Network);
    EXPECT_TRUE(scripted->requests().empty());
}

TEST_F(GatewayOnDouble, SendKeepsTheRestOfThePathBelowEveryOrigin) {
    config.fallback_http_shell_urls.clear();
    // What follows the primary's path is appended to each origin as plain text and not resolved as
    // a link. Resolved, "//elsewhere.example/x" and the full URL would lead to another host, and
    // "a:b" would be read as a URL with the scheme "a".
    const char* rests[] = {"", "?only=query", "a/b%20c", "//elsewhere.example/x", "http://elsewhere.example/", "a:b"};
    for (const char* rest : rests) {
        scripted->push_for(at(testing::kPrimary, rest), Scripted::fail(HttpError::connect("refused")));
        scripted->push_for(at(testing::kBackup, rest), Scripted::reply(200));
        auto response = gateway().send(get(at(testing::kPrimary, rest)));
        ASSERT_TRUE(response.has_value()) << rest;
        // From the second pass on the backup is already preferred and is asked first, which leaves
        // the failure queued for the primary unused. The check therefore looks only at the last
        // URL asked for and not at the number of requests.
        EXPECT_EQ(scripted->requests().back().url, at(testing::kBackup, rest));
    }
}

TEST_F(GatewayOnDouble, DispatchResolvesAbsoluteTargetsAndLimitsEachAttempt) {
    config.fallback_http_shell_urls.clear();
    // The path of this URL starts with "/", so dispatch() puts it in place of the origin's whole
    // path: the backup is asked at /v1/release/quendara, not at a place below
    // /v1/projects/quendara/.
    const Url release = gateway().endpoint_url(EndpointKind::Release);
    scripted->push_for("https://primary.example/v1/release/quendara", Scripted::fail(HttpError::connect("refused")));
    scripted->push_for("https://backup.example/v1/release/quendara", Scripted::reply(200));
    http::Request request = get(release.text());
    request.timeout = 60s;
    ASSERT_TRUE(gateway().dispatch(request, release.path(), true).has_value());
    // The limit lowers the caller's timeout but never raises it: 60 s becomes 20 s for each of the
    // two attempts, while the 5 s below stays 5 s.
    for (const auto& seen : scripted->requests()) EXPECT_EQ(seen.timeout, 20s);

    scripted->push_for("https://backup.example/v1/release/quendara", Scripted::reply(200));
    request.timeout = 5s;
    ASSERT_TRUE(gateway().dispatch(request, release.path(), true).has_value());
    EXPECT_EQ(scripted->requests().back().timeout, 5s);

    scripted->push_for("https://backup.example/v1/release/quendara", Scripted::reply(200));
    // With the last argument false no limit is put in, so a request without a timeout reaches the
    // transport without one.
    request.timeout.reset();
    ASSERT_TRUE(gateway().dispatch(request, release.path(), false).has_value());
    EXPECT_FALSE(scripted->requests().back().timeout.has_value());
}

TEST_F(GatewayOnDouble, DispatchSkipsTargetsThatWouldLeaveTheOrigin) {
    config.fallback_http_shell_urls.clear();
    // Resolved against either origin, this target points to another host, so both origins are
    // skipped. When no origin was tried at all, the result is still an error, of kind Network.
    auto result = gateway().dispatch(get(at(testing::kPrimary)), "https://elsewhere.example/x", false);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, GatewayError::Kind::Network);
    EXPECT_TRUE(scripted->requests().empty());
}

TEST_F(GatewayOnDouble, SealedOriginsCarryTheRequestsOwnPathAndQuery) {
    config.backup_shell_urls.clear();
    scripted->push_for(at(testing::kPrimary), Scripted::fail(HttpError::connect("refused")));
    scripted->push_for(at(testing::kFallbackByName), Scripted::reply(200, "sealed"));
    auto response = gateway().send(get(at(testing::kPrimary)));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->body, "sealed");
    const auto plaintexts = endpoint->plaintexts();
    ASSERT_EQ(plaintexts.size(), 1u);
    // The sealed text carries the path from the root together with the query but without the host:
    // /v1/projects/quendara/api/v1/user/info?lang=en.
    EXPECT_EQ(json::parse_strict(plaintexts[0])->at("path"), "/v1/projects/quendara/" + std::string(kApi));
}

struct CoverCase {
    const char* url;
    bool covered;
};

TEST_F(GatewayOnDouble, CoversOnlyTheSchemeHostPortAndPathOfThePrimary) {
    // A written-out 443 equals no port for https, and capitals in the host do not matter. The path
    // has to start with the primary's path including its last "/", which is what keeps out both
    // the bare "quendara" and "quendaraX/".
    const CoverCase cases[] = {
        {"https://primary.example/v1/projects/quendara/", true},
        {"https://primary.example:443/v1/projects/quendara/api?x=1", true},
        {"https://PRIMARY.example/v1/projects/quendara/a", true},
        {"https://primary.example:8443/v1/projects/quendara/", false},
        {"http://primary.example/v1/projects/quendara/", false},
        {"https://primary.example/v1/projects/quendara", false},
        {"https://primary.example/v1/projects/quendaraX/", false},
        {"https://backup.example/v1/projects/quendara/", false},
        {"https://primary.example/v1/release/quendara", false},
    };
    for (const auto& c : cases) EXPECT_EQ(gateway().covers(*Url::parse(c.url)), c.covered) << c.url;
}

TEST_F(GatewayOnDouble, EndpointUrlsHaveTheKindAndProjectAndNoQuery) {
    // 443 is the default port for https, so it is gone from the resulting text. The kind takes the
    // place of "projects" and the closing "/" is dropped: /v1/projects/quendara/ becomes
    // /v1/telemetry/quendara.
    config.shell_url = "https://primary.example:443/v1/projects/quendara/";
    EXPECT_EQ(gateway().endpoint_url(EndpointKind::Telemetry).text(), "https://primary.example/v1/telemetry/quendara");
    EXPECT_EQ(gateway().endpoint_url(EndpointKind::Release).path(), "/v1/release/quendara");
    // An absent query differs from an empty one, which would still put a "?" at the end of the
    // URL.
    EXPECT_EQ(gateway().endpoint_url(EndpointKind::Revoke).query(), std::nullopt);
}

TEST(GatewayOptions, DirectWithTheProductAgentTheDeploymentsCaAndNoRedirects) {
    const auto options = Gateway::client_options();
    EXPECT_EQ(options.user_agent, kProductUserAgent);
    EXPECT_EQ(options.connect_timeout, 6s);
    EXPECT_EQ(options.total_timeout, 25s);
    EXPECT_FALSE(options.redirect_rule);
    EXPECT_FALSE(options.proxy.has_value());
    EXPECT_EQ(options.ca_pem, operator_deployment().ca_pem);
}

TEST(GatewayGlobal, IsBuiltOnceForTheWholeProcess) {
    std::vector<const Gateway*> seen(8);
    {
        // Eight threads race for the first call, each writing to its own slot of a vector that
        // already has its full size. The jthreads join when this block ends, so the slots can be
        // read below without a lock.
        std::vector<std::jthread> threads;
        for (auto& slot : seen) threads.emplace_back([&slot] { slot = Gateway::global(); });
    }
    ASSERT_NE(seen[0], nullptr);
    for (const Gateway* gateway : seen) EXPECT_EQ(gateway, seen[0]);
    EXPECT_EQ(Gateway::global(), seen[0]);
    // global() takes no configuration from the caller, so this count depends on the one it finds
    // for itself and has to change along with it.
    EXPECT_EQ(seen[0]->origins().size(), 5u);
}

}  // namespace
}  // namespace corvent::auth
