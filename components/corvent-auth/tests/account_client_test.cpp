#include <gtest/gtest.h>

#include "corvent/auth/account_client.hpp"
#include "corvent/auth/deployment.hpp"
#include "corvent/auth/discovery_config.hpp"

namespace corvent::auth {
namespace {

using namespace std::chrono_literals;

std::vector<Url> urls(std::initializer_list<const char*> texts) {
    std::vector<Url> out;
    for (const char* text : texts) out.push_back(*Url::parse(text));
    return out;
}

struct RedirectCase {
    const char* name;
    std::vector<Url> visited;
    const char* next;
    bool follow;
};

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

struct BaseUrlCase {
    const char* text;
    bool allow_loopback;
    std::optional<ProjectConfigError::Kind> error;
};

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
            ASSERT_FALSE(result.has_value()) << c.text;
            EXPECT_EQ(result.error().kind, *c.error) << c.text;
        } else {
            EXPECT_TRUE(result.has_value()) << c.text;
        }
    }
}

TEST(ProjectConfigErrorCodes, NumberTheKindsInTheirOrder) {
    using K = ProjectConfigError::Kind;
    EXPECT_EQ(ProjectConfigError::of(K::InvalidConfig).code(), 0);
    EXPECT_EQ(ProjectConfigError::of(K::InsecureUrl).code(), 1);
    EXPECT_EQ(ProjectConfigError::http_status(418).code(), 5);
    EXPECT_NE(ProjectConfigError::http_status(418).display().find("418"), std::string::npos);
    EXPECT_EQ(ProjectConfigError::of(K::DecryptFailed).code(), 10);
}

TEST(AccountHttpClient, IsBuiltWithTheRuleTheAgentAndNoLoopbackHttp) {
    std::optional<http::ClientOptions> seen;
    auto client = make_account_http_client([&](http::ClientOptions options) {
        seen = std::move(options);
        return std::expected<std::shared_ptr<http::HttpTransport>, http::HttpError>(
            std::shared_ptr<http::HttpTransport>{});
    });
    ASSERT_TRUE(client.has_value());
    EXPECT_FALSE(client->allow_loopback_http);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->total_timeout, 18s);
    EXPECT_EQ(seen->user_agent, kProductUserAgent);
    EXPECT_FALSE(seen->proxy.has_value());
    EXPECT_EQ(seen->ca_pem, operator_deployment().ca_pem);
    ASSERT_TRUE(seen->redirect_rule);
    const auto visited = urls({"https://a.example/"});
    EXPECT_FALSE(seen->redirect_rule(*Url::parse("http://a.example/"), visited));
    EXPECT_TRUE(seen->redirect_rule(*Url::parse("https://b.example/"), visited));

    auto failed = make_account_http_client([](http::ClientOptions) {
        return std::expected<std::shared_ptr<http::HttpTransport>, http::HttpError>(
            std::unexpected(http::HttpError::other(false, "no curl")));
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().detail, "no curl");
}

}  // namespace
}  // namespace corvent::auth
