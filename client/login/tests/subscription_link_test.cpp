// Which links the client downloads, and where the subscription client lets a redirect go.
#include "corvent/login/subscription_link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvent/http/redirects.hpp"
#include "corvent/http/testing/scripted_transport.hpp"
#include "corvent/login/fetcher.hpp"

namespace corvent::login {
namespace {

using http::testing::Scripted;
using http::testing::ScriptedTransport;

TEST(SubscriptionLink, RefusesLinksToTheMachineOrThePrivateNetwork) {
    for (const std::string_view link : {
             "http://subs.example/sub",
             "ftp://subs.example/sub",
             "not a link",
             "",
             "https://user:secret@subs.example/sub",
             "https://user@subs.example/sub",
             "https://:secret@subs.example/sub",
             "https://LOCALHOST/sub",
             "https://localhost:8443/sub",
             "https://x.localhost/sub",
             "https://printer.local/sub",
             "https://PRINTER.LOCAL/sub",
             "https://10.0.0.1/sub",
             "https://10.255.255.255/sub",
             "https://127.0.0.1/sub",
             "https://127.200.0.9/sub",
             "https://169.254.1.1/sub",
             "https://172.16.0.1/sub",
             "https://172.31.255.255/sub",
             "https://192.168.1.1/sub",
             "https://0.0.0.0/sub",
             "https://[::]/sub",
             "https://[::1]/sub",
             "https://[fc00::1]/sub",
             "https://[fd12::1]/sub",
             "https://[fdff:ffff::1]/sub",
             "https://[fe80::1]/sub",
             "https://[febf::1]/sub",
         }) {
        EXPECT_FALSE(subscription_url_is_safe(link)) << link;
    }
}

TEST(SubscriptionLink, JudgesEverySpellingOfAHostAsTheAddressItNames) {
    for (const std::string_view link : {
             "https://2130706433/sub",  // 127.0.0.1 as one decimal number
             "https://0x7f000001/sub",  // ... in hexadecimal
             "https://0x7f.0.0.1/sub",  // ... hexadecimal by part
             "https://0177.0.0.1/sub",  // ... octal
             "https://127.1/sub",       // short forms
             "https://127.0.1/sub",
             "https://0/sub",              // 0.0.0.0
             "https://10.1/sub",           // 10.0.0.1
             "https://0xa9fe0101/sub",     // 169.254.1.1
             "https://0300.0250.1.1/sub",  // 192.168.1.1
             "https://127.0.0.1./sub",     // a final dot
             "https://localhost./sub",
             "https://x.local./sub",
             "https://x.localhost./sub",
             "https://%6Cocalhost/sub",  // percent-encoded letters
             "https://127%2E0.0.1/sub",
             "https://[0:0:0:0:0:0:0:1]/sub",  // IPv6 written out
             "https://[0::0]/sub",
             "https://[FE80:0:0::1]/sub",
             "  https://127.1/sub  ",
         }) {
        EXPECT_FALSE(subscription_url_is_safe(link)) << link;
    }
}

TEST(SubscriptionLink, AllowsPublicHostsAndOtherReservedRanges) {
    for (const std::string_view link : {
             "https://subs.example/api/v1/client/subscribe?token=abc",
             "  https://subs.example/sub\n",
             "HTTPS://Subs.Example/sub",
             "https://subs.example:8443/sub",
             "https://100.64.0.1/sub",
             "https://172.15.255.255/sub",
             "https://172.32.0.1/sub",
             "https://169.255.0.1/sub",
             "https://11.0.0.1/sub",
             "https://[::ffff:10.0.0.1]/sub",
             "https://[::ffff:127.0.0.1]/sub",
             "https://[::2]/sub",
             "https://[fec0::1]/sub",
             "https://[fbff::1]/sub",
             "https://[2001:db8::1]/sub",
             "https://localhost.example.com/sub",
             "https://mylocal/sub",
             "https://x.localdomain/sub",
             "https://local/sub",
         }) {
        EXPECT_TRUE(subscription_url_is_safe(link)) << link;
    }
}

// The subscription client's redirect rule over a scripted wire.
class SubscriptionRedirects : public ::testing::Test {
protected:
    std::expected<FetchOutcome, LoginError> fetch(std::string_view link) {
        const auto options = subscription_client_options();
        auto client = http::follow_redirects(scripted, options.redirect_rule, options.total_timeout, scripted->clock());
        return HttpSubscriptionFetcher(client, nullptr, {}).fetch(link, std::nullopt, {});
    }
    std::vector<std::string> asked() const {
        std::vector<std::string> urls;
        for (const auto& request : scripted->requests()) urls.push_back(request.url);
        return urls;
    }

    std::shared_ptr<ScriptedTransport> scripted = std::make_shared<ScriptedTransport>();
};

TEST_F(SubscriptionRedirects, FollowsFourRedirectsAndStopsAtTheFifth) {
    for (int hop = 1; hop <= 4; ++hop) scripted->push(Scripted::redirect(302, "/hop/" + std::to_string(hop)));
    scripted->push(Scripted::reply(200, "proxies: []\n"));
    const auto fetched = fetch("https://subs.example/sub");
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->body, "proxies: []\n");
    EXPECT_EQ(fetched->profile_name, "sub") << "the name comes from the link, not from where it led";

    scripted = std::make_shared<ScriptedTransport>();
    for (int hop = 1; hop <= 5; ++hop) scripted->push(Scripted::redirect(302, "/hop/" + std::to_string(hop)));
    scripted->push(Scripted::reply(200, "never asked"));
    EXPECT_EQ(fetch("https://subs.example/sub"), std::unexpected(LoginError::of(LoginError::Kind::Network)));
    EXPECT_EQ(asked().size(), 5u);
}

TEST_F(SubscriptionRedirects, NeverLeadsWhereALinkCouldNot) {
    for (const std::string_view target : {
             "http://subs.example/sub",
             "https://127.0.0.1/sub",
             "https://2130706433/sub",
             "https://0x7f000001/sub",
             "https://0x7f.0.0.1/sub",
             "https://0177.0.0.1/sub",
             "https://127.1/sub",
             "https://localhost./sub",
             "https://x.local./sub",
             "https://127.0.0.1./sub",
             "https://[::1]/sub",
             "https://192.168.0.1/sub",
             "https://user:pw@subs.example/sub",
         }) {
        scripted = std::make_shared<ScriptedTransport>();
        scripted->push(Scripted::redirect(302, std::string(target)));
        scripted->push(Scripted::reply(200, "never asked"));
        EXPECT_EQ(fetch("https://subs.example/sub"), std::unexpected(LoginError::of(LoginError::Kind::Network)))
            << target;
        EXPECT_EQ(asked(), std::vector<std::string>{"https://subs.example/sub"}) << target;
    }
}

TEST_F(SubscriptionRedirects, FollowsToAnotherPublicHttpsHost) {
    scripted->push(Scripted::redirect(301, "https://cdn.example/s.yaml"));
    scripted->push(Scripted::reply(200, "proxies: []\n"));
    ASSERT_TRUE(fetch("https://subs.example/sub"));
    EXPECT_EQ(asked(), (std::vector<std::string>{"https://subs.example/sub", "https://cdn.example/s.yaml"}));
}

TEST(RedirectHttpsOnly, CountsTheUrlsVisitedSoFar) {
    const Url next = *Url::parse("https://subs.example/next");
    std::vector<Url> visited;
    for (int i = 0; i < 4; ++i) {
        visited.push_back(*Url::parse("https://subs.example/" + std::to_string(i)));
        EXPECT_TRUE(redirect_https_only(next, visited)) << visited.size();
    }
    visited.push_back(next);
    EXPECT_FALSE(redirect_https_only(next, visited));
    EXPECT_FALSE(redirect_https_only(*Url::parse("http://subs.example/next"), std::span(visited).first(1)));
    // The https-only rule alone does not judge the host; the subscription client's rule does.
    EXPECT_TRUE(redirect_https_only(*Url::parse("https://127.0.0.1/"), std::span(visited).first(1)));
    EXPECT_FALSE(redirect_to_safe_link(*Url::parse("https://127.0.0.1/"), std::span(visited).first(1)));
}

}  // namespace
}  // namespace corvent::login
