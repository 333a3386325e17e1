// Project configurations against the stand-in adapter panel on adapter.test (run inside with-standins): the
// adapter sign-in's body forms, the template download, envelopes, and which redirects the account client follows,
// over the real HTTP layer trusting only the stand-ins' test CA.
#include <gtest/gtest.h>

#include "corvent/auth/project_config.hpp"
#include "project_error_printer.hpp"
#include "standin_control.hpp"

namespace corvent::auth {
namespace {

using json::Json;
using Kind = ProjectConfigError::Kind;

// The control's log names a listener as host:port, and asked() compares that text exactly, so
// plain HTTP on the same host (adapter.test:80) counts as a separate listener.
constexpr std::string_view kAdapterListener = "adapter.test:443";
// The order is the order in which the client tries the forms. The sign-in test uses an index as
// the number of failed attempts expected before the accepted form, so reordering this list breaks
// its expected log.
constexpr std::string_view kForms[] = {"json_account", "json_email", "form_email", "form_account", "form_username"};

// Builds the smallest document the tests share. They add members such as login_url or encryption
// to the returned object, so each variation stays visible in its own test.
Json panel_document(std::string_view url_template) {
    Json document = Json::object();
    document["panel"] = {{"type", "XBoard"}, {"base_url", "https://adapter.test/panel/"}};
    document["subscription"] = {{"url_template", url_template}};
    return document;
}

class ProjectStandin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(control.available()) << "run inside tests/standin-operator/with-standins";
        ASSERT_TRUE(control.reset());
        ASSERT_TRUE(client.has_value()) << client.error().display();
    }
    void TearDown() override { control.reset(); }

    void adapter(const Json& partial) { ASSERT_TRUE(control.set_adapter(partial)) << partial.dump(); }

    // Reads the fixture's account on each call, so a test changes the credentials by editing that
    // member before it calls this. The client is dereferenced unchecked, which relies on the check
    // in SetUp.
    std::expected<ProjectSetup, ProjectConfigError> apply(const Json& document) const {
        return apply_project_config(*client, document, account, {});
    }

    // "METHOD target status" of every request to a listener, in arrival order.
    std::vector<std::string> asked(std::string_view listener) const {
        std::vector<std::string> lines;
        for (const auto& entry : control.log()) {
            if (entry.at("listener") != listener) continue;
            // A log entry may carry something other than a number as its status; it is written as
            // "-" so that get<int>() is not called on it.
            const Json& status = entry.at("status");
            lines.push_back(entry.at("method").get<std::string>() + " " + entry.at("target").get<std::string>() +
                            " " + (status.is_number() ? std::to_string(status.get<int>()) : "-"));
        }
        return lines;
    }

    testing::StandinControl control;
    std::expected<AccountHttpClient, http::HttpError> client = make_account_http_client();
    // GoogleTest builds a new fixture for each test, so a test that changes the password does not
    // affect the others.
    std::optional<PanelAccount> account = PanelAccount{"user@example.com", secret::SecretText("adapter-pass")};
};

const std::string kLogin = "/panel/api/v1/passport/auth/login";

// Each round lets the panel accept one form and answer the others with 503. That status moves the
// client on to the next form instead of ending the sign-in, and the log proves both the order and
// that nothing is sent twice.
TEST_F(ProjectStandin, SignsInWithTheFormThePanelTakesAfterTheOnesItIsBrieflyUnableToTake) {
    for (std::size_t accepted = 0; accepted < std::size(kForms); ++accepted) {
        ASSERT_TRUE(control.reset());
        adapter({{"accept_form", kForms[accepted]}, {"reject_status", 503}});
        auto result = apply(panel_document("https://adapter.test/sub?token={token}"));
        ASSERT_TRUE(result.has_value()) << kForms[accepted] << ": " << result.error().display();
        EXPECT_EQ(*result->token, "adapter-token");
        EXPECT_EQ(*result->auth_data, "adapter-auth");
        EXPECT_EQ(*result->subscription_url, "https://adapter.test/sub?token=adapter-token");
        EXPECT_NE(result->profile_text.find("name: Adapter"), std::string::npos);
        // Holds one 503 line per form before the accepted one. For "form_email", index 2, that is
        // two failed posts, then the post answered 200 and the download, four lines in all; for
        // index 0 the vector starts empty.
        std::vector<std::string> expected(accepted, "POST " + kLogin + " 503");
        expected.push_back("POST " + kLogin + " 200");
        expected.push_back("GET /sub?token=adapter-token 200");
        EXPECT_EQ(asked(kAdapterListener), expected) << kForms[accepted];
    }
}

TEST_F(ProjectStandin, StopsAtTheFirstFormThePanelRefuses) {
    // Starts at 1 because with the first form accepted there would be no refusal to stop at.
    for (std::size_t accepted = 1; accepted < std::size(kForms); ++accepted) {
        ASSERT_TRUE(control.reset());
        adapter({{"accept_form", kForms[accepted]}});  // others answered 422
        auto result = apply(panel_document("https://adapter.test/sub?token={token}"));
        ASSERT_FALSE(result.has_value()) << kForms[accepted];
        EXPECT_EQ(result.error(), ProjectConfigError::http_status(422));
        // One logged post shows that a 422 ends the sign-in: the later form that would have been
        // accepted is not tried, and no download follows.
        EXPECT_EQ(asked(kAdapterListener), std::vector<std::string>{"POST " + kLogin + " 422"});
    }
    ASSERT_TRUE(control.reset());
    // After a reset the same rule is checked for wrong credentials: a 401 is reported as it is,
    // and the single request shows that the password is not sent again in another form.
    account->password = secret::SecretText("wrong");
    auto refused = apply(panel_document("https://adapter.test/sub?token={token}"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ProjectConfigError::http_status(401));
    EXPECT_EQ(asked(kAdapterListener).size(), 1u);
}

TEST_F(ProjectStandin, TakesATokenAtTheReplysRootAndTheUsageItCarries) {
    // The usage comes from two sources. The login reply gives transfer_enable 300, which becomes
    // the total, and d 2; the download's header gives upload 10 and download 20. The header wins
    // where both speak, so the download figure is 20 and not 2, and the expiry stays empty.
    adapter({{"token_in_root", true}, {"auth_data", nullptr}, {"login_extra", {{"transfer_enable", 300}, {"d", 2}}},
             {"userinfo", "upload=10; download=20"}});
    auto result = apply(panel_document("https://adapter.test/sub?token={token}"));
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result->token, "adapter-token");
    EXPECT_FALSE(result->auth_data.has_value());
    EXPECT_EQ(result->usage, (SubscriptionUsage{10, 20, 300, std::nullopt}));
}

TEST_F(ProjectStandin, OpensEveryEnvelopeFormOfTheDownload) {
    // The check mark's UTF-8 bytes and the final newline make the equality below show that opening
    // returns the profile byte for byte.
    const std::string profile = "proxies: []\n# \xE2\x9C\x93 sealed\n";
    for (const char* form : {"json", "json_alt", "compact"}) {
        ASSERT_TRUE(control.reset());
        adapter({{"profile", profile}, {"envelope", {{"key", "adapter-envelope-key"}, {"aad", "p-1"}, {"form", form}}}});
        Json document = panel_document("https://adapter.test/enc?token={token}");
        document["subscription"]["encrypted"] = true;
        // The password and aad must equal those given to the adapter above. Here they sit in a
        // nested encryption object, while the refused case below uses the flat key and aad
        // members, so both spellings are exercised.
        document["subscription"]["encryption"] = {{"algorithm", "aes-256-gcm"}, {"password", "adapter-envelope-key"},
                                                  {"aad", "p-1"}};
        auto result = apply(document);
        ASSERT_TRUE(result.has_value()) << form << ": " << result.error().display();
        EXPECT_EQ(result->profile_text, profile) << form;
    }
    // There is no reset before this part, so the adapter still serves the last round's envelope,
    // sealed with aad "p-1". The key is right and only the aad differs, which ties the failure to
    // the aad.
    Json wrong_aad = panel_document("https://adapter.test/enc?token={token}");
    wrong_aad["subscription"]["encrypted"] = true;
    wrong_aad["subscription"]["key"] = "adapter-envelope-key";
    wrong_aad["subscription"]["aad"] = "p-2";
    auto refused = apply(wrong_aad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ProjectConfigError::of(Kind::DecryptFailed));
}

TEST_F(ProjectStandin, RepeatsADownloadRefusedWith405AsPost) {
    // The URL has no {token} placeholder, and the log shows no sign-in although an account is
    // given; the result's token is therefore absent.
    auto result = apply(panel_document("https://adapter.test/post-only"));
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_NE(result->profile_text.find("name: Adapter"), std::string::npos);
    EXPECT_FALSE(result->token.has_value());
    EXPECT_EQ(asked(kAdapterListener), (std::vector<std::string>{"GET /post-only 405", "POST /post-only 200"}));

    ASSERT_TRUE(control.reset());
    auto always = apply(panel_document("https://adapter.test/always-405"));
    ASSERT_FALSE(always.has_value());
    EXPECT_EQ(always.error(), ProjectConfigError::http_status(405));
    // Two requests are the limit: the repeat happens once, and a second 405 is returned as the
    // error instead of starting another round.
    EXPECT_EQ(asked(kAdapterListener).size(), 2u);
}

TEST_F(ProjectStandin, ReadsTheUserinfoHeaderOnlyWhenItIsPrintableAscii) {
    struct Case {
        const char* header;
        SubscriptionUsage usage;
    };
    // The first row shows that a leading plus is accepted, the second that an expire of 0 means no
    // expiry. In the third, one non-ASCII byte in an unrelated field discards the whole header, so
    // even upload and download stay unset.
    const Case cases[] = {
        {"upload=1; download=2; total=+3; expire=1700000000", {1, 2, 3, Expiry::epoch_seconds(1700000000)}},
        {"upload=1; download=2; total=3; expire=0", {1, 2, 3, std::nullopt}},
        {"upload=1; download=2; note=\xC3\xA9", {}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(control.reset());
        adapter({{"userinfo", c.header}});
        auto result = apply(panel_document("https://adapter.test/open"));
        ASSERT_TRUE(result.has_value()) << c.header;
        EXPECT_EQ(result->usage, c.usage) << c.header;
    }
}

TEST_F(ProjectStandin, FollowsASignInRedirectOnlyWithinItsOwnOrigin) {
    Json same = panel_document("https://adapter.test/sub?token={token}");
    // A 307 keeps the method and body, so following it sends the credentials again. The target is
    // a bare path and thus stays on the same origin; the three requests are the redirected post,
    // the real login and the download.
    same["panel"]["login_url"] = "https://adapter.test/redirect?status=307&to=" + kLogin;
    auto followed = apply(same);
    ASSERT_TRUE(followed.has_value()) << followed.error().display();
    EXPECT_EQ(*followed->token, "adapter-token");
    const auto asked_same = asked(kAdapterListener);
    ASSERT_EQ(asked_same.size(), 3u);
    EXPECT_EQ(asked_same[1], "POST " + kLogin + " 200");

    ASSERT_TRUE(control.reset());
    Json away = panel_document("https://adapter.test/sub?token={token}");
    away["panel"]["login_url"] =
        "https://adapter.test/redirect?status=307&to=https://elsewhere.test/api/v1/passport/auth/login";
    auto stopped = apply(away);
    ASSERT_FALSE(stopped.has_value());
    // The redirect's own status becomes the error when the target is another origin.
    EXPECT_EQ(stopped.error(), ProjectConfigError::http_status(307));
    EXPECT_EQ(asked(kAdapterListener).size(), 1u) << "no other form after the redirect";
    EXPECT_TRUE(asked("elsewhere.test:443").empty()) << "the password went to another host";
}

TEST_F(ProjectStandin, FollowsDownloadRedirectsUpToFourAndNeverAwayFromHttps) {
    struct Case {
        const char* url;
        std::optional<ProjectConfigError> error;
        const char* profile_part;
    };
    // Four hops pass and the fifth redirect is returned as its 307. Unlike a sign-in, a download
    // may move to another host as long as it stays on https; the step down to http ends with the
    // 301 itself.
    const Case cases[] = {
        {"https://adapter.test/chain/4", std::nullopt, "name: Adapter"},
        {"https://adapter.test/chain/5", ProjectConfigError::http_status(307), nullptr},
        {"https://adapter.test/redirect?to=https://elsewhere.test/x", std::nullopt, "elsewhere"},
        {"https://adapter.test/redirect?status=301&to=http://adapter.test/open", ProjectConfigError::http_status(301),
         nullptr},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(control.reset());
        auto result = apply(panel_document(c.url));
        if (c.error) {
            ASSERT_FALSE(result.has_value()) << c.url;
            EXPECT_EQ(result.error(), *c.error) << c.url;
        } else {
            ASSERT_TRUE(result.has_value()) << c.url << ": " << result.error().display();
            EXPECT_NE(result->profile_text.find(c.profile_part), std::string::npos) << c.url;
        }
        // Checked for each row, since the error alone would not show whether a plain HTTP request
        // had already gone out.
        EXPECT_TRUE(asked("adapter.test:80").empty()) << c.url;
    }
}

TEST_F(ProjectStandin, RefusesAProfileAboveTheBodyLimit) {
    // The limit is inclusive: a body of exactly kProjectBodyLimit bytes arrives whole, and one
    // byte more fails as TooLarge instead of being cut short.
    auto at_limit = apply(panel_document("https://adapter.test/big?size=" + std::to_string(kProjectBodyLimit)));
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error().display();
    EXPECT_EQ(at_limit->profile_text.size(), kProjectBodyLimit);
    auto above = apply(panel_document("https://adapter.test/big?size=" + std::to_string(kProjectBodyLimit + 1)));
    ASSERT_FALSE(above.has_value());
    EXPECT_EQ(above.error(), ProjectConfigError::of(Kind::TooLarge));
}

}  // namespace
}  // namespace corvent::auth
