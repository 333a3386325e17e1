/*
 * Checks the rules that decide where account requests may go: which redirects are followed, which
 * panel addresses are accepted, and how the pair of HTTP clients is put together from them. The
 * two redirect rules are first tested as plain functions over tables of visited addresses, then
 * again through the options that make_account_http_client passes to its transport factory. The
 * table rows carry a name or text that is printed on failure, so one loop can serve many cases.
 */
#include <gtest/gtest.h>

#include "corvent/auth/account_client.hpp"
#include "corvent/auth/deployment.hpp"
#include "corvent/auth/discovery_config.hpp"
#include "corvent/http/testing/scripted_transport.hpp"

namespace corvent::auth {
namespace {

using namespace std::chrono_literals;

// Each text must be a valid address, since the parse result is dereferenced without a check.
std::vector<Url> urls(std::initializer_list<const char*> texts) {
    std::vector<Url> out;
    for (const char* text : texts) out.push_back(*Url::parse(text));
    return out;
}

// A row for either redirect rule. The visited addresses run from the first request to the latest
// one, so their count is also the number of requests already made.
struct RedirectCase {
    const char* name;
    std::vector<Url> visited;
    const char* next;
    bool follow;
};

// The limit follows from the length of the visited list: with four entries the next hop is the
// fourth redirect and is followed, with five it would be the fifth and is refused. The scheme is
// compared with the last entry alone, so a chain that has already reached http may go on over
// http.
TEST(AuthRedirectRule, FollowsAtMostFourRedirectsAndNeverAwayFromHttps) {
    const RedirectCase cases[] = {
        {"https to https", urls({"https://a.example/"}), "https://b.example/", true},
        {"http to http", urls({"http://a.example/"}), "http://b.example/", true},
        {"http to https", urls({"http://a.example/"}), "https://a.example/", true},
        {"https to http", urls({"https://a.example/"}), "http://a.example/", false},
        {"https to another scheme", urls({"https://a.example/"}), "ftp://a.example/", false},
        {"only the last visited counts", urls({"https://a.example/", "http://b.example/"}), "http://c.example/", true},
        {"fourth redirect", urls({"https://1/", "https://2/", "https://3/", "https://4/"}), "https://5/", true},
        {"fifth redirect", urls({"https://1/", "https://2/", "https://3/", "https://4/", "https://5/"}), "https://6/",
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(auth_redirect_rule(*Url::parse(c.next), c.visited), c.follow) << c.name;
}

// An empty error means the text must be accepted.
struct BaseUrlCase {
    const char* text;
    bool allow_loopback;
    std::optional<ProjectConfigError::Kind> error;
};

// Two kinds of refusal are kept apart: text that is no complete address gives InvalidConfig, while
// a well-formed address with a scheme that is not allowed gives InsecureUrl. The loopback flag
// opens plain http for an exact set of hosts, in any letter case. A name that merely starts with
// localhost, or another address of the loopback range, stays refused.
TEST(PanelBaseUrl, AcceptsHttpsAndPlainHttpOnlyOnLoopbackWhenAllowed) {
    using K = ProjectConfigError::Kind;
    const BaseUrlCase cases[] = {
        {"https://panel.example/", false, std::nullopt},
        {"https://panel.example:8443/api/", false, std::nullopt},
        {"http://localhost:8080/", true, std::nullopt},
        {"http://127.0.0.1/", true, std::nullopt},
        {"http://[::1]:9000/", true, std::nullopt},
        {"http://LOCALHOST/", true, std::nullopt},
        {"http://localhost/", false, K::InsecureUrl},  // this build's flag
        {"http://127.0.0.1/", false, K::InsecureUrl},
        {"http://panel.example/", true, K::InsecureUrl},  // a public host never
        {"http://127.0.0.2/", true, K::InsecureUrl},
        {"http://localhost.example/", true, K::InsecureUrl},
        {"ftp://localhost/", true, K::InsecureUrl},
        {"panel.example/api", false, K::InvalidConfig},
        {"", false, K::InvalidConfig},
        {"https://", false, K::InvalidConfig},
    };
    for (const auto& c : cases) {
        auto result = parse_panel_base_url(c.text, c.allow_loopback);
        if (c.error) {
            // This has to stop the test on failure, because the next line reads the error, which
            // exists only when there is no value.
            ASSERT_FALSE(result.has_value()) << c.text;
            EXPECT_EQ(result.error().kind, *c.error) << c.text;
        } else {
            EXPECT_TRUE(result.has_value()) << c.text;
        }
    }
}

// Pins the numbers, so a kind inserted or moved before one of these shows up here. An HTTP status
// does not change the code: 418 still gives 5 and appears only in the displayed text.
TEST(ProjectConfigErrorCodes, NumberTheKindsInTheirOrder) {
    using K = ProjectConfigError::Kind;
    EXPECT_EQ(ProjectConfigError::of(K::InvalidConfig).code(), 0);
    EXPECT_EQ(ProjectConfigError::of(K::InsecureUrl).code(), 1);
    EXPECT_EQ(ProjectConfigError::http_status(418).code(), 5);
    EXPECT_NE(ProjectConfigError::http_status(418).display().find("418"), std::string::npos);
    EXPECT_EQ(ProjectConfigError::of(K::DecryptFailed).code(), 10);
}

// The origin is compared with the first visited address, not the last, which is why a return to
// the first host after a detour is allowed. An explicit 443 equals the https default and counts as
// the same origin. Even an upgrade from http to https changes the origin and is refused.
TEST(CredentialRedirectRule, FollowsOnlyWithinTheFirstOriginAndUnderTheAuthRule) {
    const RedirectCase cases[] = {
        {"same origin, another path", urls({"https://a.example/login"}), "https://a.example/v2/login", true},
        {"explicit default port", urls({"https://a.example/"}), "https://a.example:443/x", true},
        {"another host", urls({"https://a.example/"}), "https://b.example/", false},
        {"a sub-domain", urls({"https://a.example/"}), "https://www.a.example/", false},
        {"another port", urls({"https://a.example/"}), "https://a.example:8443/", false},
        {"down to http on the same host", urls({"https://a.example/"}), "http://a.example/", false},
        {"up to https on the same host", urls({"http://a.example/"}), "https://a.example/", false},
        {"back home after leaving", urls({"https://a.example/", "https://b.example/"}), "https://a.example/", true},
        {"fourth redirect", urls({"https://a/1", "https://a/2", "https://a/3", "https://a/4"}), "https://a/5", true},
        {"fifth redirect", urls({"https://a/1", "https://a/2", "https://a/3", "https://a/4", "https://a/5"}),
         "https://a/6", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(credential_redirect_rule(*Url::parse(c.next), c.visited), c.follow) << c.name;
    }
    // With nothing visited there is no first origin to compare with, so the rule must refuse.
    EXPECT_FALSE(credential_redirect_rule(*Url::parse("https://a.example/"), {}));
}

// The factory is called twice, first for the general transport and then for the one that carries
// credentials. The indexes into seen and made below depend on that order.
TEST(AccountHttpClient, IsBuiltWithTheRuleTheAgentAndNoLoopbackHttp) {
    std::vector<http::ClientOptions> seen;
    std::vector<std::shared_ptr<http::HttpTransport>> made;
    auto client = make_account_http_client([&](http::ClientOptions options) {
        seen.push_back(std::move(options));
        made.push_back(std::make_shared<http::testing::ScriptedTransport>());
        return std::expected<std::shared_ptr<http::HttpTransport>, http::HttpError>(made.back());
    });
    ASSERT_TRUE(client.has_value());
    EXPECT_FALSE(client->allow_loopback_http);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(client->transport, made[0]);
    EXPECT_EQ(client->credential_transport, made[1]);
    const auto visited = urls({"https://a.example/"});
    // Both clients must share all these settings and refuse a step down to http; they differ only
    // in how they treat another host.
    for (const auto& options : seen) {
        EXPECT_EQ(options.total_timeout, 18s);
        EXPECT_EQ(options.user_agent, kProductUserAgent);
        EXPECT_FALSE(options.proxy.has_value());
        EXPECT_EQ(options.ca_pem, operator_deployment().ca_pem);
        ASSERT_TRUE(options.redirect_rule);
        EXPECT_FALSE(options.redirect_rule(*Url::parse("http://a.example/"), visited));
        EXPECT_TRUE(options.redirect_rule(*Url::parse("https://a.example/next"), visited));
    }
    // Downloads may move to another host; a request carrying the password may not.
    EXPECT_TRUE(seen[0].redirect_rule(*Url::parse("https://b.example/"), visited));
    EXPECT_FALSE(seen[1].redirect_rule(*Url::parse("https://b.example/"), visited));

    // Either factory call may fail, and no half-built client may come back: with failing at 1 the
    // first transport is made, yet the result is still the error of the second.
    for (const int failing : {0, 1}) {
        int calls = 0;
        auto failed = make_account_http_client([&](http::ClientOptions) {
            // The counter is compared before it is raised, so the first call is number 0.
            if (calls++ == failing) {
                return std::expected<std::shared_ptr<http::HttpTransport>, http::HttpError>(
                    std::unexpected(http::HttpError::other(false, "no curl")));
            }
            return std::expected<std::shared_ptr<http::HttpTransport>, http::HttpError>(
                std::make_shared<http::testing::ScriptedTransport>());
        });
        ASSERT_FALSE(failed.has_value()) << failing;
        EXPECT_EQ(failed.error().detail, "no curl");
    }
}

}  // namespace
}  // namespace corvent::auth
