// The subscription fetcher against the stand-in servers (run inside with-standins), over real TLS: the
// subscription server on subs.test, the trap that no redirect may reach however its address is spelled, and
// the operator's origins behind the gateway.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "corvent/auth/deployment.hpp"
#include "corvent/auth/discovery_config.hpp"
#include "corvent/auth/gateway.hpp"
#include "corvent/base/ascii.hpp"
#include "corvent/login/fetcher.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "standin_control.hpp"

namespace corvent::login {
namespace {

using json::Json;
using Kind = LoginError::Kind;
using Result = std::expected<FetchOutcome, LoginError>;
using namespace std::chrono_literals;

constexpr std::string_view kProject = "https://primary.test/v1/projects/quendara/";
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
// The trap's address, 127.0.0.10, in every spelling the URL parser accepts.
const std::vector<std::string> kTrapSpellings = {
    "127.0.0.10", "2130706442", "0x7f00000a", "0x7f.0.0.0xa", "0177.0.0.012", "127.10", "127.0.10", "127.0.0.10.",
};

std::unexpected<LoginError> failed(Kind kind) { return std::unexpected(LoginError::of(kind)); }

// The subscription client as the product builds it, trusting the stand-ins' CA instead of the system's.
std::expected<std::shared_ptr<http::HttpTransport>, http::HttpError> standin_client(http::ClientOptions options) {
    // Only the trust anchor changes. The redirect rule, user agent and time limit stay as the
    // fetcher's builder set them, so what the tests observe is the real client configuration.
    options.ca_pem = std::string(auth::operator_deployment().ca_pem);
    return http::make_http_client(std::move(options));
}

std::optional<std::string> header_of(const Json& headers, std::string_view name) {
    // The log keeps headers as an array of [name, value] pairs, not as an object. Names are
    // compared without regard to case, as HTTP requires, and the first match wins.
    for (const auto& pair : headers) {
        if (ascii::iequals(pair.at(0).get<std::string>(), name)) return pair.at(1).get<std::string>();
    }
    return std::nullopt;
}

class StandinFetcher : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion in SetUp keeps the test body from running, so no test starts against
        // absent servers or dereferences a fetcher that could not be built.
        ASSERT_TRUE(control.available()) << "run inside tests/standin-operator/with-standins";
        // The servers outlive a single test, and a leftover log would break the entry counts.
        ASSERT_TRUE(control.reset());
        ASSERT_TRUE(made) << made.error();
    }
    void TearDown() override { control.reset(); }  // also lets dripping connections go

    void subs(const std::string& name, Json fixture) {
        Json fixtures = Json::object();
        fixtures[name] = std::move(fixture);
        // The name becomes the last segment of the link, so "home" is served at /s/home. A fatal
        // assertion in a helper leaves only the helper; the calling test goes on.
        ASSERT_TRUE(control.post("/__subs", fixtures));
    }
    Result fetch(const std::string& link, std::optional<std::string_view> etag = std::nullopt) {
        // The empty stop token can never be triggered, so fetches made through this helper end
        // only by their own outcome or time limit.
        return (*made)->fetch(link, etag, {});
    }
    // A fetcher over its own gateway of the built-in configuration, so its preferred origin starts at the primary.
    Result fetch_through_own_gateway(const std::string& link, std::optional<std::string_view> etag) {
        auto client = standin_client(subscription_client_options());
        auto gateway = auth::Gateway::create(auth::builtin_discovery_config());
        // ASSERT macros need a void function, so the problem is recorded here and the next line
        // returns an error before either pointer is used.
        EXPECT_TRUE(client && gateway);
        if (!client || !gateway) return failed(Kind::Network);
        // The fetcher gets a plain pointer to the gateway. It is a temporary that is gone by the
        // end of this statement, while the local gateway lives until the function returns.
        return HttpSubscriptionFetcher(*client, gateway.get(), folder.path()).fetch(link, etag, {});
    }
    std::vector<Json> entries_at(std::string_view listener) const {
        std::vector<Json> found;
        for (const auto& entry : control.log()) {
            // Listeners are named host:port, so the same host on 443 and on 80 counts as two.
            if (entry.at("listener") == listener) found.push_back(entry);
        }
        return found;
    }
    void add_account() {
        Json account = {{"email", "sub@example.com"},
                        {"password", "pw"},
                        {"token", std::string(kToken)},
                        {"auth_data", "Bearer abc"},
                        {"profile", "proxies: []\n"},
                        {"plan_name", "Gold Plan"},
                        {"userinfo", "upload=1; download=2; total=30"}};
        // The token has to equal the one in panel_link(), or the origin would not find the
        // account. The profile text and plan name reappear in the tests as the expected body and
        // profile name.
        ASSERT_TRUE(control.set_accounts(Json::array({account})));
    }
    static std::string panel_link() {
        // kProject already ends in a slash, so the API path is appended without one.
        return std::string(kProject) + "api/v1/client/subscribe?token=" + std::string(kToken);
    }

    auth::testing::StandinControl control;
    corvent::testing::TempDir folder;
    // Members are initialised in declaration order, so folder must stay above this one: its path
    // is used here.
    std::expected<std::shared_ptr<SubscriptionFetcher>, std::string> made =
        make_subscription_fetcher(folder.path(), standin_client);
};

TEST_F(StandinFetcher, DownloadsAndThenAnswersNotModifiedToTheEntityTag) {
    // The values exercise the parsing as well: "+2" must be read as 2, and filename* must win over
    // the plain filename. "My%20Sub.yaml" is percent-decoded and loses its extension, giving "My
    // Sub".
    subs("home", {{"body", "proxies: []\n"},
                  {"etag", "\"e1\""},
                  {"userinfo", "upload=1; download=+2; total=30; expire=1700000000"},
                  {"disposition", "attachment; filename*=UTF-8''My%20Sub.yaml; filename=\"other.yaml\""}});
    auth::UsageUpdate usage{1, 2, 30, auth::UsageUpdate::ExpiryChange::Set, 1700000000};

    EXPECT_EQ(fetch("https://subs.test/s/home"), (FetchOutcome{usage, "My Sub", "\"e1\"", "proxies: []\n", false}));
    // A 304 has no body, yet usage, name and tag are still filled in from its headers.
    EXPECT_EQ(fetch("https://subs.test/s/home", "\"e1\""), (FetchOutcome{usage, "My Sub", "\"e1\"", "", true}));

    const auto entries = entries_at("subs.test:443");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(header_of(entries[0].at("headers"), "if-none-match"), std::nullopt);
    EXPECT_EQ(header_of(entries[1].at("headers"), "if-none-match"), "\"e1\"");
    EXPECT_EQ(header_of(entries[1].at("headers"), "user-agent"), "mihomo/1.19.2");
    EXPECT_EQ(entries[1].at("status"), 304);
}

TEST_F(StandinFetcher, Retries405AsPostWithoutTheEntityTagOnce) {
    // The tag sent below equals this fixture's tag, so the expected full body also shows that the
    // retry was not answered as unmodified.
    subs("post", {{"body", "proxies: []\n"}, {"etag", "\"e1\""}, {"mode", "get_405"}});
    subs("never", {{"mode", "always_405"}});

    const auto fetched = fetch("https://subs.test/s/post", "\"e1\"");
    ASSERT_TRUE(fetched) << login_error_code(fetched.error());
    EXPECT_EQ(fetched->body, "proxies: []\n");
    EXPECT_FALSE(fetched->not_modified);
    EXPECT_EQ(fetch("https://subs.test/s/never"), failed(Kind::Network));

    const auto entries = entries_at("subs.test:443");
    // Two requests for each link: a 405 to the POST ends the attempt and does not start another
    // round.
    ASSERT_EQ(entries.size(), 4u);
    const std::pair<std::string, int> expected[] = {{"GET", 405}, {"POST", 200}, {"GET", 405}, {"POST", 405}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].at("method"), expected[i].first) << i;
        EXPECT_EQ(entries[i].at("status"), expected[i].second) << i;
    }
    EXPECT_EQ(header_of(entries[1].at("headers"), "if-none-match"), std::nullopt);
}

TEST_F(StandinFetcher, StatusesAndBodiesThatAreNoProfile) {
    struct Case {
        Json fixture;
        std::optional<Kind> failure;
    };
    // 8388608 is 8 * 1024 * 1024 and is still accepted; one byte more is a Profile failure. Among
    // the error statuses here, 401 and 403 are told apart as AuthRejected, while 404 and 500 count
    // as Network.
    const Case cases[] = {
        {{{"mode", "status"}, {"status", 401}}, Kind::AuthRejected},
        {{{"mode", "status"}, {"status", 403}}, Kind::AuthRejected},
        {{{"mode", "status"}, {"status", 404}}, Kind::Network},
        {{{"mode", "status"}, {"status", 500}}, Kind::Network},
        {{{"size", 8388608}}, std::nullopt},
        {{{"size", 8388609}}, Kind::Profile},
        {{{"mode", "declare_oversize"}}, Kind::Profile},
        {{{"body_b64", "cHJveGllczogW8Mo"}}, Kind::Profile},  // "proxies: [" and bytes that are no UTF-8
    };
    for (const Case& c : cases) {
        subs("case", c.fixture);
        const auto fetched = fetch("https://subs.test/s/case");
        if (c.failure) {
            EXPECT_EQ(fetched, failed(*c.failure)) << c.fixture.dump();
        } else {
            ASSERT_TRUE(fetched) << c.fixture.dump() << ": " << login_error_code(fetched.error());
            // Reads "size" from the fixture, so a new case that expects success must set it; at()
            // throws on a missing key.
            EXPECT_EQ(fetched->body.size(), c.fixture.at("size").get<std::size_t>());
        }
    }
}

TEST_F(StandinFetcher, FollowsFourRedirectsButNotFive) {
    subs("far", {{"body", "proxies: []\n"}});
    const auto fetched = fetch("https://subs.test/chain/4/far?token=t");
    ASSERT_TRUE(fetched) << login_error_code(fetched.error());
    EXPECT_EQ(fetched->body, "proxies: []\n");
    EXPECT_EQ(fetched->profile_name, "far");
    // Four redirects plus the final page make five requests.
    EXPECT_EQ(entries_at("subs.test:443").size(), 5u);

    ASSERT_TRUE(control.reset());
    subs("far", {{"body", "proxies: []\n"}});
    EXPECT_EQ(fetch("https://subs.test/chain/5/far?token=t"), failed(Kind::Network));
    const auto entries = entries_at("subs.test:443");
    ASSERT_EQ(entries.size(), 5u);
    // The requests run from /chain/5 down to /chain/1. The fifth one is still sent, but the
    // redirect it returns would be the fifth hop and is not followed.
    EXPECT_EQ(entries.back().at("target"), "/chain/1/far?token=t");
}

TEST_F(StandinFetcher, NoRedirectReachesPlainHttpOrAHostALinkCouldNotName) {
    std::vector<std::string> targets = {"http://trap/s/x"};
    for (const auto& spelling : kTrapSpellings) targets.push_back("https://" + spelling + "/s/x");
    for (const auto& target : targets) {
        // The target is itself a URL inside a query value, so it must be encoded to arrive as one
        // parameter.
        const std::string link = "https://subs.test/to?status=302&url=" + form_encode(target);
        EXPECT_EQ(fetch(link), failed(Kind::Network)) << target;
    }
    // One request per target shows that the server was reached each time, so the failures come
    // after the redirect and not from a link refused beforehand.
    EXPECT_EQ(entries_at("subs.test:443").size(), targets.size());
    EXPECT_TRUE(entries_at("trap:443").empty());
    EXPECT_TRUE(entries_at("trap:80").empty());
}

TEST_F(StandinFetcher, TheTrapSeesARedirectThatOnlyTheSchemeRuleJudges) {
    // Shows the previous test can see a hop to the trap: the https-only rule alone lets these through.
    auto options = subscription_client_options();
    options.redirect_rule = redirect_https_only;
    auto client = standin_client(options);
    ASSERT_TRUE(client);
    // No gateway is needed, since these links lie outside the operator's origin.
    HttpSubscriptionFetcher fetcher(*client, nullptr, folder.path());
    for (const std::string spelling : {"2130706442", "127.0.0.10."}) {
        const std::string link = "https://subs.test/to?url=" + form_encode("https://" + spelling + "/s/x");
        EXPECT_EQ(fetcher.fetch(link, std::nullopt, {}), failed(Kind::Network));
    }
    // The fetches fail here too, so the outcome alone proves nothing; the two log entries, one per
    // spelling, are the evidence.
    EXPECT_EQ(entries_at("trap:443").size(), 2u);
}

TEST_F(StandinFetcher, SendsTheOperatorsLinksThroughTheGateway) {
    add_account();
    const auto fetched = fetch(panel_link());
    ASSERT_TRUE(fetched) << login_error_code(fetched.error());
    EXPECT_EQ(fetched->body, "proxies: []\n");
    // The name is the account's plan name, not "subscribe", the last segment of the link.
    EXPECT_EQ(fetched->profile_name, "Gold Plan");
    const auto entries = entries_at("primary.test:443");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(header_of(entries[0].at("headers"), "user-agent"), "mihomo/1.19.2");
}

TEST_F(StandinFetcher, TheBackupAnswersWhenThePrimaryIsUnavailable) {
    add_account();
    ASSERT_TRUE(control.fault({{"listener", "primary.test:443"}, {"fault", {{"status", 503}}}}));
    const auto fetched = fetch_through_own_gateway(panel_link(), std::nullopt);
    ASSERT_TRUE(fetched) << login_error_code(fetched.error());
    EXPECT_EQ(fetched->body, "proxies: []\n");
    // The list is exact and ordered: the primary is tried first, and nothing is asked after the
    // backup has answered.
    EXPECT_EQ(control.listeners_asked(), (std::vector<std::string>{"primary.test:443", "backup.test:443"}));
}

TEST_F(StandinFetcher, NoEntityTagTravelsOverASealedFallback) {
    add_account();
    // With both TLS listeners refusing, the request ends up at the backup's port 80, where its
    // content travels sealed.
    for (const std::string listener : {"primary.test:443", "backup.test:443"}) {
        ASSERT_TRUE(control.fault({{"listener", listener}, {"fault", "refuse"}}));
    }
    const auto fetched = fetch_through_own_gateway(panel_link(), "\"anything\"");
    ASSERT_TRUE(fetched) << login_error_code(fetched.error());
    EXPECT_FALSE(fetched->not_modified);
    EXPECT_EQ(fetched->body, "proxies: []\n");
    const auto entries = entries_at("backup.test:80");
    ASSERT_EQ(entries.size(), 1u);
    const std::string plaintext = auth::testing::StandinControl::plaintext_of(entries[0]);
    // Finding the user agent shows that the opened text does contain the request headers. Without
    // this check, the missing tag below could simply mean that nothing readable was found.
    EXPECT_NE(plaintext.find("mihomo/1.19.2"), std::string::npos) << plaintext;
    EXPECT_EQ(ascii::lower(plaintext).find("if-none-match"), std::string::npos) << plaintext;
    EXPECT_EQ(entries[0].at("inner").at("status"), 200);
}

TEST_F(StandinFetcher, CancellingWhileTheBodyDripsEndsTheDownload) {
    // 4096 bytes in pieces of 16 are 256 pieces; at 200 ms each that is about 51 s.
    subs("slow", {{"size", 4096}, {"mode", "drip"}, {"drip_bytes", 16}, {"drip_interval_ms", 200}});
    std::stop_source cancel;
    auto pending = std::async(std::launch::async, [&] {
        return (*made)->fetch("https://subs.test/s/slow", std::nullopt, cancel.get_token());
    });
    while (entries_at("subs.test:443").empty()) std::this_thread::sleep_for(20ms);
    // The wait above ends once the server has logged the request, so the stop hits a transfer
    // under way and not a fetch that has yet to start.
    cancel.request_stop();
    // The whole body would take 50 s to arrive; only the cancellation ends the download early.
    EXPECT_EQ(pending.get(), failed(Kind::Cancelled));
}

}  // namespace
}  // namespace corvent::login
