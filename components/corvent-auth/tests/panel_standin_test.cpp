// The panel client against the stand-in operator's account panel (run inside with-standins): sign-in over
// HTTPS and through a sealed fallback, the panel's refusals, the guest configuration and the account writes, over
// the real HTTP layer, which trusts only the stand-ins' test CA.
#include <gtest/gtest.h>

#include <algorithm>

#include "corvent/auth/deployment.hpp"
#include "corvent/base/ascii.hpp"
#include "corvent/auth/panel_auth_client.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "standin_control.hpp"

namespace corvent::auth {
namespace {

using json::Json;
using Kind = AuthError::Kind;
using Strings = std::vector<std::string>;

const std::string kProject = "/v1/projects/quendara/";
const std::string kLogin = kProject + "api/v1/passport/auth/login";
const std::string kDetails = kProject + "api/v1/user/getSubscribe";
const std::string kProfile = kProject + "api/v1/client/subscribe";
const std::string kEmail = "user@example.com";
const std::string kPassword = "right pass";
// Contains "+", "/" and "=", which all change when percent-encoded: in a query it must appear as
// tok%2Buser%2F1%3D, while the login result must hold it unencoded.
const std::string kToken = "tok+user/1=";
const std::string kProfileText = "proxies: []\nrules:\n  - MATCH,DIRECT\n";

Json account(std::optional<std::string> variant = std::nullopt) {
    Json held = {{"email", kEmail},       {"password", kPassword}, {"token", kToken},
                 {"auth_data", "Bearer auth-user-1"}, {"profile", kProfileText}, {"plan_name", "Pro"},
                 {"u", 1},                {"d", 2},                {"transfer_enable", 3},
                 {"expired_at", 1700000000}};
    if (variant) held["login_variant"] = *variant;
    return held;
}

LoginCredentials credentials(std::string email, std::string password) {
    LoginCredentials given;
    // Copies the address before the next line moves it away; in the opposite order the identifier
    // would be taken from a moved-from string.
    given.identifier = email;
    given.account = std::move(email);
    given.password = secret::SecretText(password);
    return given;
}

// Names are compared without regard to case, as HTTP requires, and the first match wins. An absent
// header gives an empty string, so comparing with "" also accepts a header that was not sent.
std::string header_in(const Json& entry, std::string_view name) {
    for (const auto& pair : entry.at("headers")) {
        if (ascii::iequals(pair.at(0).get<std::string>(), name)) return pair.at(1).get<std::string>();
    }
    return {};
}

class PanelStandin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(control.available()) << "run inside tests/standin-operator/with-standins";
        ASSERT_TRUE(control.reset());
        // The temporary folder stands in for the program's own folder. It holds no manifest at
        // first, so the client announces no extended core types until a test writes one.
        auto created = PanelAuthClient::create(config, http::make_http_client, resources.path());
        ASSERT_TRUE(created.has_value()) << created.error().display();
        panel = *created;
        // Resolved while every origin answers, so the order is the configuration's; the probes leave the log.
        Strings all{config.shell_url};
        // Expected order: the main address, then the backups, then the plain HTTP fallbacks. The
        // failover tests depend on it when they name the listeners asked.
        all.insert(all.end(), config.backup_shell_urls.begin(), config.backup_shell_urls.end());
        all.insert(all.end(), config.fallback_http_shell_urls.begin(), config.fallback_http_shell_urls.end());
        ASSERT_EQ(panel->base_urls(), all);
        // This second reset removes the entries left by the address probes. The account is stored
        // after it, the same order that tests resetting between cases follow.
        ASSERT_TRUE(control.reset());
        ASSERT_TRUE(control.set_accounts(Json::array({account()})));
    }
    void TearDown() override { control.reset(); }

    // The assertion returns from this helper only, not from the calling test, which carries on
    // with the failure recorded.
    void fault(Json rule) { ASSERT_TRUE(control.fault(rule)) << rule.dump(); }
    // Makes both HTTPS listeners answer 503 and leaves port 80 alone. Requests that may be
    // repeated then end at a sealed fallback, whereas a registration stops at the first 503.
    void refuse_https_origins() {
        for (const char* listener : {"primary.test:443", "backup.test:443"})
            fault({{"listener", listener}, {"fault", {{"status", 503}}}});
    }
    std::expected<PanelLoginOutcome, AuthError> login(std::string password = kPassword) {
        return panel->login(credentials(kEmail, std::move(password)), {});
    }
    // The paths the panel saw: the target of a direct request, the opened path of a sealed one.
    Strings paths_asked() const {
        Strings paths;
        for (const auto& entry : control.log()) {
            // "inner" is null for a direct request. For a sealed one the outer target is just the
            // sealed endpoint, so the path has to come from inside.
            const Json& inner = entry.at("inner");
            paths.push_back(inner.is_null() ? entry.at("target").get<std::string>()
                                            : inner.at("path").get<std::string>());
        }
        return paths;
    }

    testing::StandinControl control;
    DiscoveryConfig config = builtin_discovery_config();
    corvent::testing::TempDir resources;
    // Declared last, so it is released before the temporary folder whose path it was given.
    std::shared_ptr<PanelAuthClient> panel;
};

TEST_F(PanelStandin, SignsInThroughThePrimary) {
    auto outcome = login();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    const std::string link = config.shell_url + "api/v1/client/subscribe?token=tok%2Buser%2F1%3D";
    EXPECT_EQ(outcome->subscription_url, link);
    EXPECT_EQ(outcome->token, kToken);
    EXPECT_EQ(outcome->auth_data, "Bearer auth-user-1");
    EXPECT_EQ(outcome->api_base, config.shell_url + "api/v1/");
    EXPECT_EQ(outcome->document.at("profileYaml"), kProfileText);
    EXPECT_EQ(outcome->document.at("profileEmpty"), false);
    // The comparison is on text, so the order of the members counts as well as their values.
    EXPECT_EQ(*json::dump_compact(outcome->document.at("subscription")),
              R"({"name":"Pro","upload":1,"download":2,"total":3,"expire":1700000000})");

    const auto entries = control.log();
    // A sign-in takes three requests in a fixed order: the login, the subscription details, then
    // the profile download with the token in its query.
    ASSERT_EQ(entries.size(), 3u);
    for (const auto& entry : entries) EXPECT_EQ(entry.at("listener"), "primary.test:443");
    EXPECT_EQ(entries[0].at("target"), kLogin);
    EXPECT_EQ(entries[1].at("target"), kDetails);
    EXPECT_EQ(entries[2].at("target"), kProfile + "?token=tok%2Buser%2F1%3D");
    EXPECT_EQ(header_in(entries[2], "User-Agent"), "ClashMetaForAndroid/2.11.32");
    EXPECT_EQ(header_in(entries[2], "X-Sorbine-Core-Types"), "");
}

TEST_F(PanelStandin, TheDownloadAnnouncesTheExtendedCoreTypes) {
    const auto manifest = resources.path() / "resources" / "mihomo" / "manifest.json";
    std::filesystem::create_directories(manifest.parent_path());
    // Written after SetUp() has created the client, so the header can appear only if the manifest
    // is read when the profile is downloaded.
    corvent::testing::write_text(manifest, R"({"version":"v1.19.2-sorbine.4"})");
    ASSERT_TRUE(login().has_value());
    const auto entries = control.log();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(header_in(entries[2], "X-Sorbine-Core-Types"), "hy3,fless,fraw,fraw-media");
}

TEST_F(PanelStandin, WhenBothHttpsOriginsRefuseASealedFallbackSignsInForThePrimary) {
    refuse_https_origins();
    auto outcome = login();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    // The link and the API base name the primary although a fallback did the work. What the caller
    // keeps must not depend on which address happened to answer.
    EXPECT_EQ(outcome->subscription_url, config.shell_url + "api/v1/client/subscribe?token=tok%2Buser%2F1%3D");
    EXPECT_EQ(outcome->api_base, config.shell_url + "api/v1/");
    EXPECT_EQ(outcome->document.at("profileYaml"), kProfileText);

    const auto entries = control.log();
    // Two 503 replies plus three sealed requests make 5. Had the details or the profile started
    // over at the primary, there would be more: after the login, the sign-in stays with the
    // address that answered.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].at("listener"), "primary.test:443");
    EXPECT_EQ(entries[1].at("listener"), "backup.test:443");
    Strings sealed_paths;
    for (std::size_t i = 2; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].at("listener"), "backup.test:80");
        EXPECT_EQ(entries[i].at("target"), "/v1/sealed");
        // The log holds the sealed body as sent; opening it shows that all three steps, the token
        // in the profile's query included, travelled inside the envelope.
        const auto plaintext = json::parse_strict(testing::StandinControl::plaintext_of(entries[i]));
        ASSERT_TRUE(plaintext.has_value());
        sealed_paths.push_back(plaintext->at("path").get<std::string>());
    }
    EXPECT_EQ(sealed_paths, (Strings{kLogin, kDetails, kProfile + "?token=tok%2Buser%2F1%3D"}));
}

TEST_F(PanelStandin, AWrongPasswordIsThePanelsOwnMessage) {
    auto outcome = login("wrong pass");
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), AuthError::server_message("邮箱或密码错误")) << outcome.error().display();
    // One listener and one request: a refused password is the panel's verdict, so it is not tried
    // at the other addresses.
    EXPECT_EQ(control.listeners_asked(), (Strings{"primary.test:443"}));
}

TEST_F(PanelStandin, RefusingLoginRepliesFailAsTheirKinds) {
    struct Case {
        const char* variant;
        std::optional<AuthError> error;  // none: signed in
        std::size_t asked;               // login requests
    };
    // "oversize" differs from the other failures because a reply above the limit counts as a
    // Network failure, which leads through all five addresses. The others are answers to the login
    // and end it after one request.
    const Case cases[] = {
        {"no_auth_data", AuthError::of(Kind::InvalidResponse), 1},
        {"empty_token", AuthError::of(Kind::InvalidResponse), 1},
        {"data_false", AuthError::of(Kind::InvalidResponse), 1},
        {"oversize", AuthError::of(Kind::Network), 5},  // every address is tried
        {"error_code", std::nullopt, 1},                // a usable token and auth_data: "code" is not read
    };
    for (const auto& c : cases) {
        // Clears the log, which is counted per case, and removes the account, so it has to be
        // stored again with the next variant.
        ASSERT_TRUE(control.reset());
        ASSERT_TRUE(control.set_accounts(Json::array({account(c.variant)})));
        auto outcome = login();
        if (c.error) {
            ASSERT_FALSE(outcome.has_value()) << c.variant;
            EXPECT_EQ(outcome.error(), *c.error) << c.variant << ": " << outcome.error().display();
        } else {
            EXPECT_TRUE(outcome.has_value()) << c.variant << ": " << outcome.error().display();
        }
        const auto paths = paths_asked();
        // Counts the logins alone, since the case that succeeds goes on to ask for details and
        // profile. Sealed attempts are included because paths_asked() looks inside them. The cast
        // matches the signed type that count() returns.
        EXPECT_EQ(std::ranges::count(paths, kLogin), static_cast<std::ptrdiff_t>(c.asked)) << c.variant;
    }
}

TEST_F(PanelStandin, DetailsRefusedForTheAuthorizationEndTheSignInWithTheStatus) {
    // The fault sends a message along with the 401 on purpose: within a sign-in the details step
    // reports the bare status, not the message.
    fault({{"route", kDetails}, {"fault", {{"status", 401}, {"body", R"({"message":"未登录或登陆已过期"})"}}}});
    auto outcome = login();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), AuthError::http_status(401)) << outcome.error().display();
    // The profile is not downloaded once the details have been refused, and the 401 does not lead
    // to another address.
    EXPECT_EQ(paths_asked(), (Strings{kLogin, kDetails}));

    // Asked without the Authorization value, the panel itself refuses with its message.
    auto reply = panel->request("GET", "api/v1/user/getSubscribe", nullptr, {});
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), AuthError::server_message("未登录或登陆已过期")) << reply.error().display();
}

TEST_F(PanelStandin, GuestConfigurationComesThroughTheJsonRequest) {
    struct Case {
        const char* name;
        Json guest;
        std::optional<RegistrationOptions> options;  // none: InvalidResponse
    };
    // The rows mix numbers, booleans and texts to show that the switches keep their JSON types on
    // the way through a real reply.
    const Case cases[] = {
        {"the defaults", {{"is_email_verify", 0}, {"is_invite_force", 0}, {"stop_register", 0}}, {{true, false, false}}},
        {"closed, texts", {{"is_email_verify", "1"}, {"is_invite_force", true}, {"stop_register", "true"}},
         {{false, true, true}}},
        {"no stop_register", {{"is_email_verify", 1}, {"is_invite_force", 0}}, {{true, true, false}}},
        {"\"yes\"", {{"is_email_verify", "yes"}, {"is_invite_force", 0}}, std::nullopt},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(control.set_options({{"guest", c.guest}}));
        auto options = panel->guest_config({});
        if (c.options) {
            ASSERT_TRUE(options.has_value()) << c.name << ": " << options.error().display();
            EXPECT_EQ(*options, *c.options) << c.name;
        } else {
            ASSERT_FALSE(options.has_value()) << c.name;
            EXPECT_EQ(options.error(), AuthError::of(Kind::InvalidResponse)) << c.name;
        }
    }
}

TEST_F(PanelStandin, RegistersWithAnEmailCodeThenResetsThePassword) {
    const std::string email = "new@example.com";
    ASSERT_TRUE(control.set_options({{"guest", {{"is_email_verify", 1}, {"is_invite_force", 0}, {"stop_register", 0}}}}));
    ASSERT_TRUE(panel->send_email_verify(email, false, {}).has_value());
    const std::string code = control.codes()[email];
    ASSERT_EQ(code.size(), 6u);

    // Seven characters long, so it cannot equal the six-character code by chance. The registration
    // below uses the real code after this attempt, so a wrong guess must not use it up.
    auto wrong = panel->register_account({email, secret::SecretText("first pass"), "000000x", std::nullopt}, {});
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), AuthError::server_message("邮箱验证码有误")) << wrong.error().display();

    auto registered = panel->register_account({email, secret::SecretText("first pass"), code, std::nullopt}, {});
    ASSERT_TRUE(registered.has_value()) << registered.error().display();
    const Json accounts = control.accounts();
    EXPECT_TRUE(std::ranges::any_of(accounts, [&](const Json& held) { return held.at("email") == email; }));
    auto again = panel->register_account({email, secret::SecretText("first pass"), code, std::nullopt}, {});
    ASSERT_FALSE(again.has_value());
    // Checks the kind but not the text: it matters here that the panel refused the repeat in its
    // own words, not which reason it named first.
    EXPECT_EQ(again.error().kind, Kind::ServerMessage) << again.error().display();

    auto signed_in = panel->login(credentials(email, "first pass"), {});
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error().display();
    // The plan name and the profile text differ from those in account(), which shows that the
    // sign-in reached the newly registered account and not the one from SetUp().
    EXPECT_EQ(signed_in->document.at("subscription").at("name"), "Basic");
    EXPECT_NE(signed_in->document.at("profileYaml").get<std::string>().find("Registered"), std::string::npos);

    // `true` asks for a reset code instead of a sign-up code; the next line reads the entry for
    // the same address again, because the earlier code belonged to the registration.
    ASSERT_TRUE(panel->send_email_verify(email, true, {}).has_value());
    const std::string reset_code = control.codes()[email];
    auto reset = panel->forget_password({email, secret::SecretText("second pass"), reset_code}, {});
    ASSERT_TRUE(reset.has_value()) << reset.error().display();
    // Trying the old password first shows that the reset replaced it; the sign-in with the new one
    // alone would not prove that.
    auto old_password = panel->login(credentials(email, "first pass"), {});
    ASSERT_FALSE(old_password.has_value());
    EXPECT_EQ(old_password.error(), AuthError::server_message("邮箱或密码错误"));
    EXPECT_TRUE(panel->login(credentials(email, "second pass"), {}).has_value());
}

TEST_F(PanelStandin, AClosedPanelRefusesRegistrationWithItsMessage) {
    ASSERT_TRUE(control.set_options({{"guest", {{"is_email_verify", 0}, {"is_invite_force", 0}, {"stop_register", 1}}}}));
    auto options = panel->guest_config({});
    ASSERT_TRUE(options.has_value()) << options.error().display();
    EXPECT_FALSE(options->register_enabled);
    // The empty code and the absent invitation fit the switches set above, so the closed
    // registration is what the panel has to object to.
    auto result = panel->register_account({"late@example.com", secret::SecretText("p"), "", std::nullopt}, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), AuthError::server_message("本站已关闭注册")) << result.error().display();
    // One request for the configuration and one for the registration: the refusal is final and is
    // not tried elsewhere.
    EXPECT_EQ(control.listeners_asked().size(), 2u);
}

// The primary answered 503, so the registration may have been carried out: it is not sent anywhere else.
TEST_F(PanelStandin, ARegistrationThatReachedThePanelIsNotRepeatedElsewhere) {
    refuse_https_origins();
    auto registered = panel->register_account({"late@example.com", secret::SecretText("p"), "", std::nullopt}, {});
    ASSERT_FALSE(registered.has_value());
    EXPECT_EQ(registered.error(), AuthError::http_status(503)) << registered.error().display();
    EXPECT_EQ(control.listeners_asked(), (Strings{"primary.test:443"}));
    // A reset code may be asked for again elsewhere.
    ASSERT_TRUE(panel->send_email_verify("late@example.com", true, {}).has_value());
    // The log is not cleared in between, so the first entry is still the registration. The other
    // three belong to the reset code, which passes both 503 replies and succeeds at the first
    // sealed fallback.
    EXPECT_EQ(control.listeners_asked(),
              (Strings{"primary.test:443", "primary.test:443", "backup.test:443", "backup.test:80"}));
}

}  // namespace
}  // namespace corvent::auth
