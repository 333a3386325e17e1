/*
 * Drives apply_project_config from a JSON document to a finished ProjectSetup or an error, with
 * scripted transports in place of the network. The order under test is to take a profile the
 * document carries, or else to find a subscription template, fill in its token, signing in at the
 * panel when the document gives none, and download from the resulting address. Tests queue replies
 * on the transports before the call and read the recorded requests after it. Helpers used on that
 * path, for login addresses, single sends and usage figures, are also tested directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "corvent/auth/project_config.hpp"
#include "corvent/http/testing/scripted_transport.hpp"
#include "project_error_printer.hpp"

namespace corvent::auth {
namespace project_config_test_cases {
namespace {

using namespace std::chrono_literals;
using Kind = ProjectConfigError::Kind;
using http::testing::Scripted;
using http::testing::ScriptedTransport;

// A text that does not parse is recorded as a failure and replaced by a default Json value, so the
// calling test runs on with the failure already reported.
json::Json doc(std::string_view text) {
    auto parsed = json::parse_strict(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(json::Json());
}

// Leaving out the expiry means that none is known, which is also what the header tests expect for
// expire=0.
SubscriptionUsage usage(std::uint64_t up, std::uint64_t down, std::uint64_t total,
                        std::optional<Expiry> expiry = std::nullopt) {
    return SubscriptionUsage{up, down, total, std::move(expiry)};
}

// The password mixes characters that form encoding has to change with a letter outside ASCII, so a
// body that skips the encoding does not match the expected one.
PanelAccount account() { return PanelAccount{"ada@example.com", secret::SecretText("p&ss word/\xC3\xA9")}; }

// Has a placeholder but no token, so a download needs a sign-in first. The login address is built
// from the base URL, whose trailing slash is dropped before the path seen in kLoginUrl is added.
constexpr std::string_view kV2boardDocument = R"({
    "panel": {"type": "V2Board", "base_url": "https://panel.example/"},
    "subscription": {"url_template": "https://sub.example/api?token={token}"}
})";
constexpr std::string_view kLoginUrl = "https://panel.example/api/v1/passport/auth/login";

// Downloads go through `downloads`, adapter sign-ins through `sign_ins`, as the client made for the product has
// one transport for each.
class ProjectConfigTest : public ::testing::Test {
protected:
    // The client is given these two pointers once. A test that puts a new transport into one of
    // the members also has to assign it to the client or rebuild the client, or requests keep
    // going to the old one.
    std::shared_ptr<ScriptedTransport> downloads = std::make_shared<ScriptedTransport>();
    std::shared_ptr<ScriptedTransport> sign_ins = std::make_shared<ScriptedTransport>();
    // Declared after both transports because members are initialised in the order of their
    // declaration and this initialiser reads them.
    AccountHttpClient client{downloads, false, sign_ins};

    // Credentials are present by default so that a sign-in is possible; a test passes std::nullopt
    // to take that possibility away.
    std::expected<ProjectSetup, ProjectConfigError> apply(std::string_view text,
                                                          std::optional<PanelAccount> credentials = account(),
                                                          std::stop_token cancel = {}) {
        return apply_project_config(client, doc(text), credentials, std::move(cancel));
    }
    // Takes a ready value, for tests that add a key to a parsed document before applying it. The
    // empty stop token has no source behind it, so such a call cannot be cancelled.
    std::expected<ProjectSetup, ProjectConfigError> apply_value(const json::Json& value) {
        return apply_project_config(client, value, account(), {});
    }
};

// ---- The document's own content ---------------------------------------------------------------------------------

TEST_F(ProjectConfigTest, RefusesADocumentThatIsNoObject) {
    // Each text is valid JSON, so the refusal comes from the kind of its root value and not from
    // the parser.
    for (const char* text : {"[]", "\"profileYaml\"", "null", "5"}) {
        auto result = apply(text);
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_EQ(result.error(), ProjectConfigError::of(Kind::InvalidConfig)) << text;
    }
}

TEST_F(ProjectConfigTest, TakesTheProfileTheDocumentCarriesWithoutAnyRequest) {
    struct Case {
        const char* name;
        const char* document;
        const char* profile;
    };
    // Places are searched in the order root, config, subscription, and within the root profileYaml
    // comes before profile_yaml. Blank text counts as absent, so the search moves on to the next
    // place. profileEmpty is honoured as the JSON value true and then beats a carried profile; the
    // string "true" is ignored, and the carried "a: 1" is used.
    const Case cases[] = {
        {"trimmed", R"({"profileYaml": "\n  proxies: []\n\t "})", "proxies: []"},
        {"snake case", R"({"profile_yaml": "a: 1"})", "a: 1"},
        {"camel case before snake case", R"({"profile_yaml": "snake", "profileYaml": "camel"})", "camel"},
        {"root before config", R"({"config": {"profileYaml": "config"}, "profileYaml": "root"})", "root"},
        {"config before subscription",
         R"({"subscription": {"profileYaml": "subscription"}, "config": {"profile_yaml": "config"}})", "config"},
        {"in the subscription", R"({"subscription": {"profileYaml": "subscription"}})", "subscription"},
        {"empty profile wins over a carried one", R"({"profileEmpty": true, "profileYaml": "a: 1"})", ""},
        {"empty profile alone", R"({"profileEmpty": true})", ""},
        {"only JSON true empties", R"({"profileEmpty": "true", "profileYaml": "a: 1"})", "a: 1"},
        {"false does not empty", R"({"profileEmpty": false, "profileYaml": "a: 1"})", "a: 1"},
        {"blank text is skipped", R"({"profileYaml": "  ", "config": {"profileYaml": "next"}})", "next"},
        {"the template is not needed", R"({"profileYaml": "a: 1", "subscription": {"url": "http://x/"}})", "a: 1"},
    };
    for (const auto& c : cases) {
        auto result = apply(c.document);
        // The message may call error() because gtest evaluates the streamed text only when the
        // assertion fails, which is when the result holds an error.
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().display();
        EXPECT_EQ(result->profile_text, c.profile) << c.name;
        // A carried profile ends the work early: no address is built and no sign-in takes place,
        // so these three stay unset.
        EXPECT_FALSE(result->subscription_url || result->token || result->auth_data) << c.name;
    }
    EXPECT_TRUE(downloads->requests().empty());
    EXPECT_TRUE(sign_ins->requests().empty());
}

TEST_F(ProjectConfigTest, ReadsSettingsFromSectionsOrFromTheRootOfAFlatDocument) {
    const char* sectioned = R"({
        "project": {"name": " Project "},
        "panel": {"type": "xboard", "name": "Panel"},
        "subscription": {"name": "Sub", "source": "panel", "update_interval_hours": 12},
        "app": {"proxy_mode": "rule", "dns_mode": "fake-ip"},
        "speedtest": {"latency_url": "https://probe.example/", "latency_timeout_ms": "+3000"},
        "profileYaml": "p"
    })";
    // Here panel and app exist but are no objects. They have to be treated like absent sections,
    // with their settings read from the root, and must not make the document fail.
    const char* flat = R"({"name": " Project ", "type": "xboard", "source": "panel", "update_interval_hours": 12,
        "proxy_mode": "rule", "dns_mode": "fake-ip", "latency_url": "https://probe.example/",
        "latency_timeout_ms": "+3000", "profileYaml": "p", "panel": "not an object", "app": [1]})";
    for (const char* text : {sectioned, flat}) {
        auto result = apply(text);
        ASSERT_TRUE(result.has_value()) << text;
        EXPECT_EQ(result->project_name, "Project");
        EXPECT_EQ(result->panel_type, "xboard");
        EXPECT_EQ(result->source, "panel");
        EXPECT_EQ(result->update_interval_hours, 12u);
        EXPECT_EQ(result->proxy_mode, "rule");
        EXPECT_EQ(result->dns_mode, "fake-ip");
        EXPECT_EQ(result->latency_url, "https://probe.example/");
        EXPECT_EQ(result->latency_timeout_ms, 3000u);
    }
    // The subscription name is checked outside the loop because it is the one setting on which the
    // two documents differ.
    auto sectioned_result = apply(sectioned);
    EXPECT_EQ(sectioned_result->subscription_name, "Sub");
    // In the flat document the subscription section is the root, whose name is the project's.
    EXPECT_EQ(apply(flat)->subscription_name, "Project");
}

TEST_F(ProjectConfigTest, NamesTheProjectFromProjectThenPanelThenConfigElseHalvera) {
    struct Case {
        const char* document;
        const char* name;
    };
    // A name that is blank or no string falls through to the next place, so a panel name of 5
    // leads on to "C". The last document has no sections and takes its name from the root; the
    // U+3000 spaces around it show that trimming goes beyond ASCII whitespace.
    const Case cases[] = {
        {R"({"project": {"name": "A"}, "panel": {"name": "B"}, "config": {"name": "C"}, "profileEmpty": true})", "A"},
        {R"({"project": {"name": " "}, "panel": {"name": "B"}, "config": {"name": "C"}, "profileEmpty": true})", "B"},
        {R"({"project": {}, "panel": {"name": 5}, "config": {"name": "C"}, "profileEmpty": true})", "C"},
        {R"({"project": {}, "panel": {}, "config": {}, "profileEmpty": true})", "Halvera"},
        {R"({"profileEmpty": true, "name": "\u3000Flat\u3000"})", "Flat"},
    };
    for (const auto& c : cases) {
        auto result = apply(c.document);
        ASSERT_TRUE(result.has_value()) << c.document;
        EXPECT_EQ(result->project_name, c.name) << c.document;
    }
}

TEST_F(ProjectConfigTest, ReadsCountsAsNonNegativeIntegersOrPlainDigitStrings) {
    struct Case {
        const char* value;
        std::optional<std::uint64_t> read;
    };
    // Strings may have one leading plus and otherwise digits only, so "007" reads as 7 while " 5"
    // is unreadable. The range ends at 2^64 - 1: 18446744073709551615 is kept, and one more gives
    // no value instead of wrapping round to 0. 5.0 is refused although it is whole, because it is
    // not written as an integer.
    const Case cases[] = {
        {"5", 5},
        {"0", 0},
        {"\"5\"", 5},
        {"\"+5\"", 5},
        {"\"007\"", 7},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"\"18446744073709551615\"", std::numeric_limits<std::uint64_t>::max()},
        {"\"18446744073709551616\"", std::nullopt},
        {"-1", std::nullopt},
        {"\"-1\"", std::nullopt},
        {"\"+\"", std::nullopt},
        {"\"++5\"", std::nullopt},
        {"\" 5\"", std::nullopt},
        {"\"5 \"", std::nullopt},
        {"\"\"", std::nullopt},
        {"5.0", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        // The value is pasted in as it stands, so the quotes inside a table entry decide whether
        // the document holds a JSON string or a number. It goes into two settings to show that
        // both follow the same rule.
        const std::string text = std::string(R"({"profileEmpty": true, "speedtest": {"latency_timeout_ms": )") +
                                 c.value + R"(}, "subscription": {"update_interval_hours": )" + c.value + "}}";
        auto result = apply(text);
        // An unreadable count leaves its setting unset; it does not make the document fail.
        ASSERT_TRUE(result.has_value()) << c.value;
        EXPECT_EQ(result->latency_timeout_ms, c.read) << c.value;
        EXPECT_EQ(result->update_interval_hours, c.read) << c.value;
    }
}

// ---- The download URL -------------------------------------------------------------------------------------------

TEST_F(ProjectConfigTest, PutsTheTokenIntoEveryOccurrenceOfTheTemplatesPlaceholder) {
    downloads->push(Scripted::reply(200, "proxies: []\n"));
    // The document names its own placeholder, <T>, in place of {token}. The token is trimmed
    // before use, so " tok " puts tok into both the path and the query.
    auto result = apply(R"({"subscription": {"url_template": "https://sub.example/<T>/x?t=<T>",
        "token_placeholder": "<T>", "token": " tok "}})");
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->profile_text, "proxies: []\n");  // as downloaded, not trimmed
    ASSERT_TRUE(result->subscription_url && result->token);
    EXPECT_EQ(*result->subscription_url, "https://sub.example/tok/x?t=tok");
    EXPECT_EQ(*result->token, "tok");
    EXPECT_FALSE(result->auth_data.has_value());
    const auto requests = downloads->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "https://sub.example/tok/x?t=tok");
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(http::find_header(requests[0].headers, "Accept"),
              "text/yaml,text/plain,application/yaml,application/json");
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_EQ(requests[0].body_limit, kProjectBodyLimit);
}

TEST_F(ProjectConfigTest, UsesATemplateWithoutPlaceholderAsItIs) {
    downloads->push(Scripted::reply(200, "a: 1"));
    auto result = apply(R"({"subscription": {"url": "https://sub.example/fixed", "token": "unused"}})");
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result->subscription_url, "https://sub.example/fixed");
    // The token stays unset although the document gives one, because nothing in the address asks
    // for it. For the same reason no sign-in is tried, even though credentials are at hand.
    EXPECT_FALSE(result->token.has_value());
    EXPECT_TRUE(sign_ins->requests().empty());
}

TEST_F(ProjectConfigTest, FindsTheTemplateUnderEachNameInSubscriptionThenConfigThenRoot) {
    struct Case {
        const char* document;
        const char* url;
    };
    // The order of places outranks the order of names: api_url in the subscription beats
    // url_template in config. Within one place url_template comes before url, and endpoint_url
    // before gateway_url. A blank url counts as absent, so the fourth document goes on to the api
    // entry of config and does not get as far as the url in the root.
    const Case cases[] = {
        {R"({"subscription": {"url": "https://b/", "url_template": "https://a/"}})", "https://a/"},
        {R"({"subscription": {"gateway_url": "https://b/", "endpoint_url": "https://a/"}})", "https://a/"},
        {R"({"subscription": {"api_url": "https://a/"}, "config": {"url_template": "https://b/"}})", "https://a/"},
        {R"({"subscription": {"url": " "}, "config": {"api": "https://a/"}, "url": "https://b/"})", "https://a/"},
        {R"({"subscription": {}, "config": {}, "gateway_url": "https://a/"})", "https://a/"},
    };
    for (const auto& c : cases) {
        downloads->push(Scripted::reply(200, "a: 1"));
        auto result = apply(c.document);
        ASSERT_TRUE(result.has_value()) << c.document;
        EXPECT_EQ(*result->subscription_url, c.url) << c.document;
    }
}

TEST_F(ProjectConfigTest, RefusesMissingOrUnsafeDownloadAddressesBeforeSending) {
    struct Case {
        const char* document;
        ProjectConfigError error;
    };
    // A template that is missing, no string or no URL gives InvalidConfig. A well-formed address
    // with plain http gives InsecureUrl instead, with no exception for localhost and whether or
    // not it has a placeholder.
    const Case cases[] = {
        {R"({"subscription": {"name": "no template"}})", ProjectConfigError::of(Kind::InvalidConfig)},
        {R"({"subscription": {"url": 5}})", ProjectConfigError::of(Kind::InvalidConfig)},
        {R"({"subscription": {"url": "not a url"}})", ProjectConfigError::of(Kind::InvalidConfig)},
        {R"({"subscription": {"url": "http://sub.example/plain"}})", ProjectConfigError::of(Kind::InsecureUrl)},
        {R"({"subscription": {"url": "http://sub.example/{token}", "token": "t"}})",
         ProjectConfigError::of(Kind::InsecureUrl)},
        {R"({"subscription": {"url": "http://localhost/"}})", ProjectConfigError::of(Kind::InsecureUrl)},
    };
    for (const auto& c : cases) {
        auto result = apply(c.document);
        ASSERT_FALSE(result.has_value()) << c.document;
        EXPECT_EQ(result.error(), c.error) << c.document;
    }
    EXPECT_TRUE(downloads->requests().empty());
}

TEST_F(ProjectConfigTest, EndsWithMissingTokenWhenNoTokenCanBeHad) {
    struct Case {
        const char* name;
        // A C string, so kV2boardDocument goes in through data(). That works because the view
        // covers a whole string literal, which ends in a null character.
        const char* document;
        bool credentials;
    };
    // Each document has a placeholder to fill but lacks something a sign-in needs, either an
    // account or an address to post it to. The sspanel document has a base URL, yet no login path
    // is known for that kind, so no address can be made from it. A blank token counts as none, and
    // the document with it names no panel to ask for another.
    const Case cases[] = {
        {"no credentials", kV2boardDocument.data(), false},
        {"no login address", R"({"subscription": {"url": "https://sub.example/{token}"}})", true},
        {"a panel kind without a known login path",
         R"({"panel": {"type": "sspanel", "base_url": "https://panel.example/"},
             "subscription": {"url": "https://sub.example/{token}"}})",
         true},
        {"blank token", R"({"subscription": {"url": "https://sub.example/{token}", "token": " "}})", true},
    };
    for (const auto& c : cases) {
        auto result = apply(c.document, c.credentials ? std::optional(account()) : std::nullopt);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), ProjectConfigError::of(Kind::MissingToken)) << c.name;
    }
    EXPECT_TRUE(sign_ins->requests().empty());
    EXPECT_TRUE(downloads->requests().empty());
}

TEST(ProjectPanelLoginUrl, TakesANamedAddressOrTheAdapterPathOfAKnownPanelKind) {
    struct Case {
        const char* name;
        const char* panel;
        const char* subscription;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"v2board in mixed case, slashes trimmed", R"({"type": "V2Board", "base_url": "https://p.example/x//"})",
         "{}", "https://p.example/x/api/v1/passport/auth/login"},
        {"xboard inside a longer kind", R"({"type": "myxboardpanel", "base_url": "https://p.example"})", "{}",
         "https://p.example/api/v1/passport/auth/login"},
        {"another kind", R"({"type": "sspanel", "base_url": "https://p.example/"})", "{}", std::nullopt},
        {"no kind", R"({"base_url": "https://p.example/"})", "{}", std::nullopt},
        {"no base", R"({"type": "xboard"})", "{}", std::nullopt},
        {"subscription first", R"({"login_url": "https://panel/"})",
         R"({"auth_url": "https://sub/", "auth": {"login_url": "https://auth/"}})", "https://sub/"},
        {"then the auth object", R"({"login_url": "https://panel/"})",
         R"({"auth": {"api_login_url": "https://auth/"}})", "https://auth/"},
        {"then the panel, before its base", R"({"api_login_url": "https://panel/", "type": "xboard",
            "base_url": "https://base/"})",
         R"({"auth": "not an object"})", "https://panel/"},
        {"blank addresses are skipped", R"({"type": "xboard", "base_url": "https://base"})",
         R"({"login_url": "  "})", "https://base/api/v1/passport/auth/login"},
    };
    for (const auto& c : cases) EXPECT_EQ(panel_login_url(doc(c.panel), doc(c.subscription)), c.url) << c.name;
}

// ---- The adapter sign-in ----------------------------------------------------------------------------------------

TEST_F(ProjectConfigTest, SignsInAtThePanelAndDownloadsWithTheTokenItGives) {
    sign_ins->push_for(std::string(kLoginUrl),
                       Scripted::reply(200, R"({"data": {"token": "tok", "auth_data": "Bearer abc"}})"));
    downloads->push(Scripted::reply(200, "a: 1"));
    auto result = apply(kV2boardDocument);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result->token, "tok");
    EXPECT_EQ(*result->auth_data, "Bearer abc");
    EXPECT_EQ(*result->subscription_url, "https://sub.example/api?token=tok");
    const auto posted = sign_ins->requests();
    // One post is enough here: the first body form succeeds, so the other forms are not sent.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].method, "POST");
    EXPECT_EQ(posted[0].url, kLoginUrl);
    EXPECT_EQ(http::find_header(posted[0].headers, "Content-Type"), "application/json");
    EXPECT_EQ(doc(posted[0].body), doc(R"({"account": "ada@example.com", "email": "ada@example.com",
                                           "password": "p&ss word/\u00e9"})"));
    ASSERT_EQ(downloads->requests().size(), 1u);
    EXPECT_EQ(downloads->requests()[0].url, "https://sub.example/api?token=tok");
}

TEST_F(ProjectConfigTest, TriesTheNextBodyFormOnlyAfterPassingFailures) {
    struct Case {
        const char* name;
        Scripted first;
        std::size_t posts;
        std::optional<ProjectConfigError> error;
    };
    // posts is the number of sign-in requests expected. Statuses 422 and 401, a redirect and an
    // oversized reply end the sign-in at once, so the password is not posted again. Statuses 408,
    // 429, 500 and 503, a time-out, a failed connection and a TLS error may pass, so the next body
    // form is sent and receives the queued token.
    Case cases[] = {
        {"refused form", Scripted::reply(422, "{}"), 1, ProjectConfigError::http_status(422)},
        {"unauthorised", Scripted::reply(401), 1, ProjectConfigError::http_status(401)},
        {"redirect", Scripted::redirect(307, "https://elsewhere.example/"), 1, ProjectConfigError::http_status(307)},
        {"too large", Scripted::fail(http::HttpError::too_large("big")), 1, ProjectConfigError::of(Kind::TooLarge)},
        {"unavailable", Scripted::reply(503), 2, std::nullopt},
        {"server error", Scripted::reply(500), 2, std::nullopt},
        {"request timeout", Scripted::reply(408), 2, std::nullopt},
        {"too many requests", Scripted::reply(429), 2, std::nullopt},
        {"timed out", Scripted::fail(http::HttpError::timeout(true, "slow")), 2, std::nullopt},
        {"no connection", Scripted::fail(http::HttpError::connect("refused")), 2, std::nullopt},
        {"tls", Scripted::fail(http::HttpError::tls("bad certificate")), 2, std::nullopt},
    };
    // The loop variable is not const because the scripted reply is moved out of its case.
    for (auto& c : cases) {
        // Cases that stop early leave the second sign-in reply and the download reply in their
        // queues. Fresh transports, and a client rebuilt on them, keep those leftovers from
        // answering the next case.
        sign_ins = std::make_shared<ScriptedTransport>();
        downloads = std::make_shared<ScriptedTransport>();
        client = AccountHttpClient{downloads, false, sign_ins};
        sign_ins->push(std::move(c.first));
        sign_ins->push(Scripted::reply(200, R"({"token": "tok"})"));
        downloads->push(Scripted::reply(200, "a: 1"));
        auto result = apply(kV2boardDocument);
        EXPECT_EQ(sign_ins->requests().size(), c.posts) << c.name;
        if (c.error) {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error(), *c.error) << c.name;
        } else {
            ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().display();
            EXPECT_EQ(*result->token, "tok") << c.name;
        }
    }
}

TEST_F(ProjectConfigTest, SendsFiveBodyFormsInOrderAndEndsWithTheLastFailure) {
    // Four replies of 503 and one time-out use up the five forms. The call must then report
    // Timeout, the last failure, and not the 503 that came first.
    for (int i = 0; i < 4; ++i) sign_ins->push(Scripted::reply(503));
    sign_ins->push(Scripted::fail(http::HttpError::timeout(true, "slow")));
    auto result = apply(kV2boardDocument);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ProjectConfigError::of(Kind::Timeout));
    const auto posted = sign_ins->requests();
    // The loop below uses the number of posts to index expected, so an extra post has to end the
    // test here, before the loop reads past the end of the table.
    ASSERT_EQ(posted.size(), 5u);
    struct Expected {
        const char* type;
        std::string body;
    };
    // The form encoding of the password from account(): & becomes %26, the space a plus sign, /
    // becomes %2F, and é its two UTF-8 bytes, %C3%A9.
    const std::string password = "p%26ss+word%2F%C3%A9";
    // Two JSON forms come first, the wider one with both account and email. The three form-encoded
    // ones after them differ only in the name of the account field: email, account, username.
    const Expected expected[] = {
        {"application/json", R"({"account":"ada@example.com","email":"ada@example.com","password":"p&ss word/é"})"},
        {"application/json", R"({"email":"ada@example.com","password":"p&ss word/é"})"},
        {"application/x-www-form-urlencoded", "email=ada%40example.com&password=" + password},
        {"application/x-www-form-urlencoded", "account=ada%40example.com&password=" + password},
        {"application/x-www-form-urlencoded", "username=ada%40example.com&password=" + password},
    };
    for (std::size_t i = 0; i < posted.size(); ++i) {
        EXPECT_EQ(posted[i].url, kLoginUrl);
        EXPECT_EQ(http::find_header(posted[i].headers, "Content-Type"), expected[i].type) << i;
        // JSON bodies are compared as parsed values and form bodies as raw text, so for the latter
        // the order of the fields and the exact encoding are fixed as well.
        if (i < 2) {
            EXPECT_EQ(doc(posted[i].body), doc(expected[i].body)) << i;
        } else {
            EXPECT_EQ(posted[i].body, expected[i].body) << i;
        }
    }
    EXPECT_TRUE(downloads->requests().empty());
}

TEST_F(ProjectConfigTest, EscapesAnAccountAndPasswordInsideTheJsonBodies) {
    sign_ins->push(Scripted::reply(200, R"({"token": "tok"})"));
    downloads->push(Scripted::reply(200, "a: 1"));
    // A quote, a backslash or a control character such as 0x01 put unescaped into a JSON string
    // would end the string early or make the body invalid, so the account and password cannot
    // simply be pasted into a template.
    PanelAccount tricky{"a\"b\\c", secret::SecretText("line\nbreak\t\"quoted\"\x01")};
    ASSERT_TRUE(apply(kV2boardDocument, tricky).has_value());
    // Parsing undoes the escaping, so both fields have to come back as exactly the text of tricky.
    const auto body = doc(sign_ins->requests().at(0).body);
    EXPECT_EQ(body["account"], "a\"b\\c");
    EXPECT_EQ(body["password"], "line\nbreak\t\"quoted\"\x01");
}

TEST_F(ProjectConfigTest, ReadsTheTokenAndSignInDataFromDataOrTheRoot) {
    struct Case {
        const char* reply;
        std::optional<ProjectConfigError> error;
        const char* token;
        std::optional<std::string> auth_data;
    };
    // The token is looked for in data and then in the root, is trimmed, and is skipped when empty.
    // auth_data is looked up separately in the same order, so the two may come from different
    // places, as with t1 and a2. A data entry that is no object is passed over. A reply that
    // parses but has no usable token is MissingToken; one that does not parse, a repeated key
    // included, is InvalidBody.
    const Case cases[] = {
        {R"({"data": {"token": " t1 "}, "token": "t2"})", std::nullopt, "t1", std::nullopt},
        {R"({"data": {"token": ""}, "token": "t2", "auth_data": "ad"})", std::nullopt, "t2", "ad"},
        {R"({"data": "t1", "token": "t2"})", std::nullopt, "t2", std::nullopt},
        {R"({"data": {"token": "t1", "auth_data": "a1"}, "auth_data": "a2"})", std::nullopt, "t1", "a1"},
        {R"({"data": {"token": "t1"}, "auth_data": "a2"})", std::nullopt, "t1", "a2"},
        {R"({"data": {"auth_data": "a1"}})", ProjectConfigError::of(Kind::MissingToken), "", std::nullopt},
        {R"({"token": 5})", ProjectConfigError::of(Kind::MissingToken), "", std::nullopt},
        {R"(["token"])", ProjectConfigError::of(Kind::MissingToken), "", std::nullopt},
        {R"(<html>)", ProjectConfigError::of(Kind::InvalidBody), "", std::nullopt},
        {R"({"token": "t", "token": "u"})", ProjectConfigError::of(Kind::InvalidBody), "", std::nullopt},
    };
    for (const auto& c : cases) {
        sign_ins->push(Scripted::reply(200, c.reply));
        downloads->push(Scripted::reply(200, "a: 1"));
        auto result = apply(kV2boardDocument);
        if (c.error) {
            ASSERT_FALSE(result.has_value()) << c.reply;
            EXPECT_EQ(result.error(), *c.error) << c.reply;
            // The download reply queued for this case must still be waiting, which shows that no
            // download followed the failed sign-in.
            EXPECT_EQ(downloads->pending(), 1u) << "downloaded after " << c.reply;
            // That unused reply would otherwise answer the next case, so the transport is replaced
            // here and in the client.
            downloads = std::make_shared<ScriptedTransport>();
            client.transport = downloads;
            continue;
        }
        ASSERT_TRUE(result.has_value()) << c.reply;
        EXPECT_EQ(*result->token, c.token) << c.reply;
        EXPECT_EQ(result->auth_data ? std::optional(std::string(result->auth_data->view())) : std::nullopt,
                  c.auth_data)
            << c.reply;
    }
}

TEST_F(ProjectConfigTest, RefusesAPlainHttpLoginAddress) {
    // The login address is named outright, so the missing panel type does not matter. The https
    // rule for downloads applies to this address as well, and it is checked before the password is
    // posted.
    auto result = apply(R"({"panel": {"login_url": "http://panel.example/login"},
                            "subscription": {"url": "https://sub.example/{token}"}})");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ProjectConfigError::of(Kind::InsecureUrl));
    EXPECT_TRUE(sign_ins->requests().empty());
}

TEST_F(ProjectConfigTest, SignsInThroughTheDownloadTransportWhenTheClientHasNoOtherOne) {
    // Without a credential transport the client falls back to its download transport, which then
    // receives both requests: the sign-in post and the download.
    client.credential_transport = nullptr;
    downloads->push_for(std::string(kLoginUrl), Scripted::reply(200, R"({"token": "tok"})"));
    downloads->push(Scripted::reply(200, "a: 1"));
    ASSERT_TRUE(apply(kV2boardDocument).has_value());
    EXPECT_EQ(downloads->requests().size(), 2u);
}

// ---- Sending and the reply --------------------------------------------------------------------------------------

TEST_F(ProjectConfigTest, RetriesAGetRefusedWith405OnceAsPost) {
    struct Case {
        const char* method;
        std::vector<std::uint16_t> statuses;
        std::vector<std::string> sent;
        std::optional<ProjectConfigError> error;
    };
    // statuses are the replies in order and sent the methods expected for them. By default a GET
    // answered with 405 is repeated once as POST, and a second 405 is final; a 404 is not retried.
    // A method of POST is recognised in any letter case and is not repeated after a 405, while PUT
    // falls back to GET.
    const Case cases[] = {
        {nullptr, {405, 200}, {"GET", "POST"}, std::nullopt},
        {nullptr, {405, 405}, {"GET", "POST"}, ProjectConfigError::http_status(405)},
        {"GET", {404}, {"GET"}, ProjectConfigError::http_status(404)},
        {"POST", {405}, {"POST"}, ProjectConfigError::http_status(405)},
        {"pOsT", {200}, {"POST"}, std::nullopt},
        {"PUT", {200}, {"GET"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new transport for each case keeps requests() down to the methods of that case alone.
        downloads = std::make_shared<ScriptedTransport>();
        client.transport = downloads;
        for (const auto status : c.statuses) downloads->push(Scripted::reply(status, "a: 1"));
        json::Json document = doc(R"({"subscription": {"url": "https://sub.example/"}})");
        // A null method leaves the key out of the document, which is how the default is tested.
        if (c.method != nullptr) document["subscription"]["method"] = c.method;
        auto result = apply_value(document);
        std::vector<std::string> sent;
        for (const auto& request : downloads->requests()) sent.push_back(request.method);
        EXPECT_EQ(sent, c.sent) << (c.method ? c.method : "default");
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.error);
        } else {
            EXPECT_TRUE(result.has_value());
        }
    }
}

TEST_F(ProjectConfigTest, TurnsTransportFailuresIntoTheirKinds) {
    struct Case {
        const char* name;
        Scripted scripted;
        ProjectConfigError error;
    };
    // A refused connection, a TLS error and other transport failures all become Network. So does a
    // cancel reported by the transport, because the caller's own stop token did not fire. Statuses
    // outside 2xx keep their number, from 199 to a 302 that was not followed. The last reply has
    // status 200 but contains the byte 0xFF, which cannot occur in UTF-8, so its body is refused.
    Case cases[] = {
        {"time-out", Scripted::fail(http::HttpError::timeout(true, "")), ProjectConfigError::of(Kind::Timeout)},
        {"refused", Scripted::fail(http::HttpError::connect("")), ProjectConfigError::of(Kind::Network)},
        {"tls", Scripted::fail(http::HttpError::tls("")), ProjectConfigError::of(Kind::Network)},
        {"other", Scripted::fail(http::HttpError::other(true, "")), ProjectConfigError::of(Kind::Network)},
        {"stopped by the transport", Scripted::fail(http::HttpError::cancelled(true, "")),
         ProjectConfigError::of(Kind::Network)},
        {"redirect not followed", Scripted::redirect(302, "http://sub.example/"),
         ProjectConfigError::http_status(302)},
        {"over the limit", Scripted::reply(200, std::string(kProjectBodyLimit + 1, 'a')),
         ProjectConfigError::of(Kind::TooLarge)},
        {"not found", Scripted::reply(404, "gone"), ProjectConfigError::http_status(404)},
        {"informational", Scripted::reply(199, "a: 1"), ProjectConfigError::http_status(199)},
        {"not utf-8", Scripted::reply(200, "a: \xFF"), ProjectConfigError::of(Kind::InvalidBody)},
    };
    for (auto& c : cases) {
        // Each case uses up the one reply it queues, so the whole loop can share a single
        // transport.
        downloads->push(std::move(c.scripted));
        auto result = apply(R"({"subscription": {"url": "https://sub.example/"}})");
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
}

TEST_F(ProjectConfigTest, AcceptsAProfileOfExactlyTheBodyLimit) {
    // Together with the case of one byte more in the test before, this fixes the limit as
    // inclusive. Status 206 shows that success is not tied to 200.
    downloads->push(Scripted::reply(206, std::string(kProjectBodyLimit, 'a')));
    auto result = apply(R"({"subscription": {"url": "https://sub.example/"}})");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->profile_text.size(), kProjectBodyLimit);
}

TEST_F(ProjectConfigTest, EndsCancelledWhenTheTokenFiresBeforeOrWhileSending) {
    std::stop_source fired;
    fired.request_stop();
    auto before = apply(kV2boardDocument, account(), fired.get_token());
    ASSERT_FALSE(before.has_value());
    EXPECT_EQ(before.error(), ProjectConfigError::of(Kind::Cancelled));
    // A token that has fired before the call has to stop the work before the first post, so the
    // password is not sent at all.
    EXPECT_TRUE(sign_ins->requests().empty());

    // The first round hangs in the sign-in. The second lets the sign-in succeed and hangs in the
    // download.
    for (const bool during_sign_in : {true, false}) {
        std::stop_source cancel;
        auto& hanging = during_sign_in ? sign_ins : downloads;
        if (!during_sign_in) sign_ins->push(Scripted::reply(200, R"({"token": "tok"})"));
        hanging->push(Scripted::hanging());
        // Taken before the thread starts. The canceller waits until the count differs from this
        // one, so the stop comes after the request has reached the transport and not before the
        // call, which is the case tested above.
        const std::size_t sent_before = hanging->requests().size();
        std::atomic<bool> returned = false;  // ends the wait when the request went elsewhere
        // The call below blocks on the hanging request, so the stop has to come from another
        // thread.
        std::jthread canceller([&] {
            while (hanging->requests().size() == sent_before && !returned) std::this_thread::yield();
            cancel.request_stop();
        });
        auto during = apply(kV2boardDocument, account(), cancel.get_token());
        returned = true;
        // The thread reads the transport pointer through a reference to the fixture member. It has
        // to be finished before sign_ins is given a new transport below, or the two threads would
        // race on that pointer.
        canceller.join();
        ASSERT_FALSE(during.has_value());
        EXPECT_EQ(during.error(), ProjectConfigError::of(Kind::Cancelled)) << during_sign_in;
        EXPECT_EQ(sign_ins->requests().size(), 1u) << "no other form after a cancel";
        // The next round again expects exactly one post, so it needs a sign-in transport with an
        // empty record. The download transport can stay, as the first round ends before using it.
        sign_ins = std::make_shared<ScriptedTransport>();
        client.credential_transport = sign_ins;
    }
}

TEST(ProjectSendPanelRequest, ReturnsStatusHeadersAndBodyOfA2xxReply) {
    ScriptedTransport transport;
    transport.push(Scripted::reply(201, "body", {{"X-A", "1"}}));
    http::Request request;
    request.url = *Url::parse("https://panel.example/");
    request.body_limit = 5;  // kProjectBodyLimit replaces it
    auto reply = send_panel_request(transport, std::move(request), {});
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 201);
    EXPECT_EQ(reply->body, "body");
    // The header was scripted as X-A and is found as x-a, so the lookup does not depend on letter
    // case.
    EXPECT_EQ(http::find_header(reply->headers, "x-a"), "1");
    EXPECT_EQ(transport.requests().at(0).body_limit, kProjectBodyLimit);
}

// ---- Usage figures ----------------------------------------------------------------------------------------------

TEST(ProjectUserinfoHeader, ReadsTheFiguresItUnderstandsAndSkipsTheRest) {
    struct Case {
        const char* header;
        SubscriptionUsage usage;
    };
    // Names match in any letter case, blanks around names and values are ignored, and short names
    // such as u work like the long ones. A repeated count takes its last value, so u=1; u=2 gives
    // 2. expire=0 means no expiry and does not clear an earlier one, so expire=5; expire=0 keeps
    // 5. Unreadable values leave their figure as it was. Counts reach 2^64 - 1, but an expiry of
    // 2^63 is already too large and is dropped.
    const Case cases[] = {
        {"upload=1; download=2; total=+3; expire=0", usage(1, 2, 3)},
        {"u=1;d=2;transfer_enable=3;expire=1700000000", usage(1, 2, 3, Expiry::epoch_seconds(1700000000))},
        {" UPLOAD = 5 ;Download=\t6", usage(5, 6, 0)},
        {"u=1; u=2", usage(2, 0, 0)},
        {"expire=5; expire=0", usage(0, 0, 0, Expiry::epoch_seconds(5))},
        {"junk; u; =3; d=7", usage(0, 7, 0)},
        {"u=-1; d=1.5; total=++3; upload=", usage(0, 0, 0)},
        {"u=18446744073709551615; d=18446744073709551616", usage(std::numeric_limits<std::uint64_t>::max(), 0, 0)},
        {"expire=9223372036854775808", usage(0, 0, 0)},
        {"u=1=2; other=9", usage(0, 0, 0)},
        {"", usage(0, 0, 0)},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_userinfo_lenient(c.header), c.usage) << c.header;
}

TEST(ProjectUsageFromDocument, TakesTheFirstPlaceWithFiguresElseTheRoot) {
    struct Case {
        const char* document;
        SubscriptionUsage usage;
    };
    // A place counts once it has a figure other than zero, so a user with u and d at 0 is passed
    // over and the subscription's 1 is taken, not the 9 in usage. An expiry alone is enough to
    // count. Figures may sit one level down under data, and a list is read by position as upload,
    // download and total. When no named place counts, the root is read, or its data entry if it
    // has one.
    const Case cases[] = {
        {R"({"user": {"u": 0, "d": 0}, "subscription": {"u": 1}, "usage": {"u": 9}})", usage(1, 0, 0)},
        {R"({"user": {"data": {"d": 2}}, "subscription": {"u": 1}})", usage(0, 2, 0)},
        {R"({"client": {"expire": 7}, "usage": {"u": 9}})", usage(0, 0, 0, Expiry::epoch_seconds(7))},
        {R"({"config": {"u": "bad"}, "project": {"total": 3}})", usage(0, 0, 3)},
        {R"({"usage": [1, 2, 3, null]})", usage(1, 2, 3)},
        {R"({"user": {}, "u": 4})", usage(4, 0, 0)},
        {R"({"data": {"u": 5}, "u": 4})", usage(5, 0, 0)},
        {R"({"data": 5, "u": 4})", usage(0, 0, 0)},  // "data" is read whatever it holds
        {R"({"u": 4, "upload": 5})", usage(0, 0, 0)},  // a figure given twice makes it unreadable
    };
    for (const auto& c : cases) EXPECT_EQ(usage_from_document(doc(c.document)), c.usage) << c.document;
}

TEST(ProjectMergeUsage, PrefersEachFigureThePreferredOneHas) {
    // Zero and a missing expiry stand for unknown. The download of 0 in a is therefore filled with
    // 8 from b, while its 1 and 3 stay. With the arguments swapped b comes back unchanged, since
    // it lacks nothing.
    const auto a = usage(1, 0, 3, std::nullopt);
    const auto b = usage(7, 8, 9, Expiry::epoch_seconds(10));
    EXPECT_EQ(merge_usage(a, b), usage(1, 8, 3, Expiry::epoch_seconds(10)));
    EXPECT_EQ(merge_usage(b, a), b);
    // An expiry in the preferred usage is kept even when its counts are all 0, and it stays in the
    // text form it came in.
    EXPECT_EQ(merge_usage(usage(0, 0, 0, Expiry::iso_text("2030-01-01T00:00:00Z")), b),
              usage(7, 8, 9, Expiry::iso_text("2030-01-01T00:00:00Z")));
}

TEST_F(ProjectConfigTest, PrefersTheDocumentsUsageThenTheHeaderThenTheSignIn) {
    // The three sources overlap so that the result shows their order. Upload is 1 from the
    // document, ahead of 10 and 100; download is 20 from the header, ahead of 200; the total of
    // 300 and the expiry of 400 are left to the sign-in reply.
    sign_ins->push(Scripted::reply(200, R"({"data": {"token": "t", "u": 100, "d": 200, "total": 300,
                                                      "expire": 400}})"));
    downloads->push(Scripted::reply(200, "a: 1", {{"Subscription-Userinfo", "upload=10; download=20"}}));
    json::Json document = doc(kV2boardDocument);
    document["user"] = doc(R"({"u": 1})");
    auto result = apply_value(document);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->usage, usage(1, 20, 300, Expiry::epoch_seconds(400)));
}

TEST_F(ProjectConfigTest, IgnoresAUserinfoHeaderWithBytesOutsidePrintableAscii) {
    struct Case {
        const char* header;
        SubscriptionUsage usage;
    };
    // One byte outside printable ASCII discards the whole header and not just the pair it stands
    // in, so the readable upload=1 and download=2 are lost with it. A tab is allowed as an
    // exception; a carriage return and 0x7F are not.
    const Case cases[] = {
        {"upload=1;\tdownload=2", usage(1, 2, 0)},
        {"upload=1; download=2; note=\xC3\xA9", usage(0, 0, 0)},
        {"upload=1; download=2\x7F", usage(0, 0, 0)},
        {"upload=1;\r download=2", usage(0, 0, 0)},
    };
    for (const auto& c : cases) {
        // The header name is in lower case here and capitalised in the test before, and it is
        // found both ways.
        downloads->push(Scripted::reply(200, "a: 1", {{"subscription-userinfo", c.header}}));
        auto result = apply(R"({"subscription": {"url": "https://sub.example/"}})");
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->usage, c.usage) << c.header;
    }
}

TEST_F(ProjectConfigTest, CarriedProfilesTakeTheirUsageFromTheDocument) {
    // Nothing is downloaded, so there is no header or sign-in reply to add figures. The
    // subscription's u of 0 does not count as a figure, and the search goes on to project, whose d
    // is 6.
    auto result = apply(R"({"profileYaml": "a: 1", "subscription": {"u": 0}, "project": {"d": 6}})");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->usage, usage(0, 6, 0));
}

}  // namespace
}  // namespace project_config_test_cases
}  // namespace corvent::auth
