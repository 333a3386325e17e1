// The panel sign-in against a scripted panel: its three requests, the document it builds, and how each of its
// steps fails and moves on.
#include <gtest/gtest.h>

#include "corvent/testing/temp_dir.hpp"
#include "panel_fixture.hpp"

namespace corvent::auth {
namespace panel_login_test_cases {
namespace {

using namespace testing;
using Kind = AuthError::Kind;

// at() joins base and path without a separator, so the bases end in a slash and these paths must
// not start with one.
constexpr std::string_view kLoginPath = "api/v1/passport/auth/login";
constexpr std::string_view kDetailsPath = "api/v1/user/getSubscribe";
constexpr std::string_view kProfilePath = "api/v1/client/subscribe";
const std::string kAccount = "user@example.com";
const std::string kPassword = "pa ss\"word";
const std::string kToken = "tok+1/=";
// The token holds three characters that need escaping in a query: + becomes %2B, / becomes %2F and
// = becomes %3D.
const std::string kTokenQuery = "token=tok%2B1%2F%3D";
const std::string kAuthData = "Bearer auth-1";
// The numbers 1, 2 and 3 differ so that a mix-up of upload, download and total would show in the
// document.
const std::string kDetails =
    R"({"status":"success","data":{"plan":{"name":"Pro"},"u":1,"d":2,"transfer_enable":3,"expired_at":1700000000,)"
    R"("token":"tok+1/="}})";
const std::string kProfile = "proxies: []\n";

AuthError of(Kind kind) { return AuthError::of(kind); }

// The token and auth_data must stay equal to kToken and kAuthData, which the tests compare
// against.
std::string login_reply() {
    return R"({"status":"success","data":{"token":"tok+1/=","auth_data":"Bearer auth-1","is_admin":false}})";
}

// Replies are scripted under the full URL, query included, so a client that escaped the token
// differently would not find its profile.
std::string profile_url(std::string_view base) { return at(base, kProfilePath) + "?" + kTokenQuery; }

LoginCredentials credentials() {
    LoginCredentials given;
    given.identifier = "user@example.com";
    given.device_id = "device-1";
    given.account = kAccount;
    given.password = secret::SecretText(kPassword);
    return given;
}

class PanelLogin : public PanelFixture {
protected:
    // An account that signs in at `base`, with these subscription details and this profile.
    void script_account(std::string_view base, const std::string& details = kDetails,
                        const std::string& profile = kProfile) {
        // Scripted in the order the client asks: the login yields the auth_data for the details
        // and the token for the profile URL.
        answer(base, kLoginPath, Scripted::reply(200, login_reply()));
        answer(base, kDetailsPath, Scripted::reply(200, details));
        panel->push_for(profile_url(base), Scripted::reply(200, profile));
    }
    // Builds a new client on each call, from the panel, endpoint and folder as they are at that
    // moment. Tests must therefore set these before calling, and no client state carries over
    // between the cases of a table.
    std::expected<PanelLoginOutcome, AuthError> login(std::stop_token cancel = {}) {
        return client()->login(credentials(), std::move(cancel));
    }
};

TEST_F(PanelLogin, SignsInFetchesTheDetailsAndTheProfileAndBuildsTheDocument) {
    script_account(kPrimary);
    auto outcome = login();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    EXPECT_EQ(outcome->subscription_url, profile_url(kPrimary));
    EXPECT_EQ(outcome->token, kToken);
    EXPECT_EQ(outcome->auth_data, kAuthData);
    EXPECT_EQ(outcome->api_base, "https://primary.example/v1/projects/quendara/api/v1/");
    // Compares the serialised text, so the order of the members counts as well as their values.
    EXPECT_EQ(*json::dump_compact(outcome->document),
              R"({"project":{"name":"Halvera"},"profileYaml":"proxies: []\n",)"
              R"("subscription":{"name":"Pro","upload":1,"download":2,"total":3,"expire":1700000000},)"
              R"("panel":{"type":"xboard"},"profileEmpty":false})");
}

TEST_F(PanelLogin, SendsThePasswordOnlyInTheLoginBodyAndTheAuthorizationOnlyToTheDetails) {
    script_account(kPrimary);
    ASSERT_TRUE(login().has_value());
    const auto requests = panel->requests();
    ASSERT_EQ(requests.size(), 3u);
    const auto& sign_in = requests[0];
    EXPECT_EQ(sign_in.method, "POST");
    EXPECT_EQ(sign_in.url, at(kPrimary, kLoginPath));
    // The account travels as "email", and the quote inside the password arrives escaped as JSON
    // requires.
    EXPECT_EQ(sign_in.body, R"({"email":"user@example.com","password":"pa ss\"word"})");
    EXPECT_EQ(header_of(sign_in, "Content-Type"), "application/json");
    EXPECT_FALSE(header_of(sign_in, "Accept").has_value());
    // 131072 bytes are 128 KiB, the limit for the login and the details alike; the profile
    // download further down is allowed 8388608 bytes, which are 8 MiB.
    EXPECT_EQ(sign_in.body_limit, 131072u);

    const auto& details = requests[1];
    EXPECT_EQ(details.method, "GET");
    EXPECT_EQ(details.url, at(kPrimary, kDetailsPath));
    EXPECT_EQ(header_of(details, "Authorization"), kAuthData);
    EXPECT_EQ(details.body_limit, 131072u);

    const auto& download = requests[2];
    EXPECT_EQ(download.method, "GET");
    EXPECT_EQ(download.url, profile_url(kPrimary));
    EXPECT_EQ(header_of(download, "User-Agent"), "ClashMetaForAndroid/2.11.32");
    EXPECT_FALSE(header_of(download, "X-Sorbine-Core-Types").has_value());
    // The download is authorised by the token in its URL, so the header used for the details must
    // not be repeated here.
    EXPECT_FALSE(header_of(download, "Authorization").has_value());
    EXPECT_EQ(download.body_limit, 8388608u);

    // Looks for the part of the password before its quote, which reads the same with or without
    // JSON escaping.
    for (const auto& request : requests) {
        EXPECT_EQ(request.url.find("pa ss"), std::string::npos) << request.url;
        for (const auto& header : request.headers) EXPECT_EQ(header.value.find("pa ss"), std::string::npos);
    }
}

TEST_F(PanelLogin, TheDownloadAnnouncesTheExtendedCoreTypesOfTheBundledCore) {
    corvent::testing::TempDir resources;
    const auto manifest = resources.path() / "resources" / "mihomo" / "manifest.json";
    // The manifest has to lie under the client's resource folder at resources/mihomo; the tests
    // that leave the folder empty see no core types header.
    std::filesystem::create_directories(manifest.parent_path());
    corvent::testing::write_text(manifest, R"({"version":"v1.19.2-sorbine.4"})");
    // Set before login(), which passes the folder on when it creates the client.
    folder = resources.path();
    script_account(kPrimary);
    ASSERT_TRUE(login().has_value());
    const auto requests = panel->requests();
    ASSERT_EQ(requests.size(), 3u);
    // The header belongs to the profile download alone; the login and the details go out without
    // it.
    EXPECT_FALSE(header_of(requests[0], "X-Sorbine-Core-Types").has_value());
    EXPECT_FALSE(header_of(requests[1], "X-Sorbine-Core-Types").has_value());
    EXPECT_EQ(header_of(requests[2], "X-Sorbine-Core-Types"), "hy3,fless,fraw,fraw-media");
}

TEST_F(PanelLogin, LinksNameThePrimaryOriginWhenTheSignInWentThroughASealedFallback) {
    struct Case {
        const char* name;
        // An index into kBases: 1 is the backup, 2 the first sealed fallback, 4 the last one.
        std::size_t answering;  // the first base address that signs in
        std::string_view public_base;
    };
    const Case cases[] = {
        {"the backup is its own public address", 1, kBackup},
        {"a sealed fallback stands for the primary", 2, kPrimary},
        {"so does the last fallback", 4, kPrimary},
    };
    for (const auto& c : cases) {
        reset_panel();
        // A 503 to the login makes the client try the next address. With answering = 2, the
        // primary and the backup both answer 503 and the first fallback signs the user in.
        for (std::size_t i = 0; i < c.answering; ++i) answer(kBases[i], kLoginPath, Scripted::reply(503));
        script_account(kBases[c.answering]);
        auto outcome = login();
        ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error().display();
        // The links handed out name the primary in place of a sealed fallback, whose address is
        // plain http. The backup is reached over https and stands for itself.
        EXPECT_EQ(outcome->subscription_url, profile_url(c.public_base)) << c.name;
        EXPECT_EQ(outcome->api_base, at(c.public_base, "api/v1/")) << c.name;
        EXPECT_EQ(outcome->document.at("profileYaml"), kProfile) << c.name;
        // The download itself still went to the address that signed in; only the reported link is
        // rewritten.
        EXPECT_EQ(panel->requests().back().url, profile_url(kBases[c.answering])) << c.name;
    }
}

TEST_F(PanelLogin, OnASealedFallbackAllThreeRequestsTravelSealed) {
    // Two different failures, a 503 and a refused connection, both lead on to the next address.
    answer(kPrimary, kLoginPath, Scripted::reply(503));
    answer(kBackup, kLoginPath, Scripted::fail(HttpError::connect("refused")));
    script_account(kFallbackByName);
    ASSERT_TRUE(login().has_value());
    std::vector<std::string> paths;
    std::vector<std::string> methods;
    // The endpoint lists what it unsealed, so the two direct login attempts do not appear and
    // three entries remain.
    for (const auto& text : endpoint->plaintexts()) {
        const auto inner = *json::parse_strict(text);
        paths.push_back(inner.at("path").get<std::string>());
        methods.push_back(inner.at("method").get<std::string>());
        // The size after the push is the number of the request: 2 is the details, 3 the download.
        // Header names are lower case inside the sealed form.
        if (paths.size() == 2) {
            EXPECT_EQ(inner.at("headers").at("authorization"), kAuthData);
        } else if (paths.size() == 3) {
            EXPECT_EQ(inner.at("headers").at("user-agent"), "ClashMetaForAndroid/2.11.32");
        }
    }
    // The inner request carries path and query without a host, so the project part of the base
    // address has to be added here.
    const std::string project = "/v1/projects/quendara/";
    EXPECT_EQ(paths, (std::vector<std::string>{project + std::string(kLoginPath), project + std::string(kDetailsPath),
                                               project + std::string(kProfilePath) + "?" + kTokenQuery}));
    EXPECT_EQ(methods, (std::vector<std::string>{"POST", "GET", "GET"}));
}

// ---- The document ---------------------------------------------------------------------------------------------

TEST_F(PanelLogin, TheSubscriptionSectionCopiesTheDetailsAsSentWithDefaultsForWhatIsMissing) {
    struct Case {
        const char* name;
        std::string details;
        std::string section;
    };
    // What the document holds when a member is missing. A missing expiry becomes null, which keeps
    // it apart from an expiry of 0 that was really sent.
    const std::string defaults = R"({"name":"Halvera","upload":0,"download":0,"total":0,"expire":null})";
    // Values are copied without conversion: the text "12" stays text, and a transfer_enable sent
    // as null stays null instead of taking the default 0 for a missing one. Only the plan name
    // must be text. A reply of another shape still signs in, with the defaults.
    const Case cases[] = {
        {"all members", kDetails,
         R"({"name":"Pro","upload":1,"download":2,"total":3,"expire":1700000000})"},
        {"values of any kind", R"({"data":{"u":"12","d":1.5,"transfer_enable":null,"expired_at":"never"}})",
         R"({"name":"Halvera","upload":"12","download":1.5,"total":null,"expire":"never"})"},
        {"an expiry of 0 stays 0", R"({"data":{"expired_at":0,"u":7}})",
         R"({"name":"Halvera","upload":7,"download":0,"total":0,"expire":0})"},
        {"a plan name that is no text", R"({"data":{"plan":{"name":5}}})", defaults},
        {"a plan that is no object", R"({"data":{"plan":"Pro"}})", defaults},
        {"no data", R"({"status":"success"})", defaults},
        {"data that is no object", R"({"data":[{"u":5}]})", defaults},
        {"a reply that is no object", R"([{"data":{"u":5}}])", defaults},
    };
    for (const auto& c : cases) {
        reset_panel();
        script_account(kPrimary, c.details);
        auto outcome = login();
        ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error().display();
        // Comparing the text tells "12" from 12 and null from 0.
        EXPECT_EQ(*json::dump_compact(outcome->document.at("subscription")), c.section) << c.name;
    }
}

TEST_F(PanelLogin, AProfileOfBlanksIsMarkedEmpty) {
    struct Case {
        const char* name;
        std::string profile;
        bool empty;
    };
    // The blank test covers Unicode as well: U+3000 and U+00A0 count as blanks. A single other
    // character makes the profile non-empty.
    const Case cases[] = {
        {"nothing", "", true},
        {"ASCII blanks", " \r\n\t ", true},
        {"Unicode blanks", "\u3000\u00a0\n", true},
        {"a profile", kProfile, false},
        {"one character among blanks", "  x  ", false},
    };
    for (const auto& c : cases) {
        reset_panel();
        script_account(kPrimary, kDetails, c.profile);
        auto outcome = login();
        ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error().display();
        // Even a blank profile is kept exactly as sent and the sign-in succeeds; only the flag
        // tells them apart.
        EXPECT_EQ(outcome->document.at("profileYaml"), c.profile) << c.name;
        EXPECT_EQ(outcome->document.at("profileEmpty"), c.empty) << c.name;
    }
}

// ---- Failures -------------------------------------------------------------------------------------------------

struct StepCase {
    const char* name;
    std::string_view path;  // the step that answers `reply` at the primary; earlier steps succeed
    Scripted reply;
    std::optional<AuthError> error;  // none: signed in
    // Shows whether a failure was final. One that ends the sign-in stops at 1, 2 or 3 requests,
    // depending on the step. One that moves on adds a login at each of the four other addresses,
    // giving 5, 6 or 7.
    std::size_t asked;               // requests the panel saw
};

// Only the primary is scripted: an address that is tried after it fails with Network.
TEST_F(PanelLogin, EachStepFailsInItsOwnWay) {
    // Holds a code of 500 and a message next to a usable token and auth_data; the sign-in must go
    // by the latter two.
    const std::string valid_with_code =
        R"({"code":500,"message":"x","data":{"token":"tok+1/=","auth_data":"Bearer auth-1"}})";
    // Pads a valid reply with blanks to 131073 bytes, one over the limit. Trailing blanks keep the
    // JSON valid, so only the length can be the reason for the refusal.
    const std::string oversize = login_reply() + std::string(131073 - login_reply().size(), ' ');
    // Refusals by status such as 400, 401 or 403, and small replies that cannot be used, end the
    // sign-in at once. Oversized replies and a profile that is not UTF-8 count as a failing
    // address and move on. The 302 is reported as a status, not followed. Only a refused login
    // passes on the panel's message; the details and the download report the status alone.
    const StepCase cases[] = {
        {"the panel refuses the password", kLoginPath, Scripted::reply(400, R"({"message":"邮箱或密码错误"})"),
         AuthError::server_message("邮箱或密码错误"), 1},
        {"a refusal without a message", kLoginPath, Scripted::reply(422), AuthError::http_status(422), 1},
        {"a redirect of the login", kLoginPath, Scripted::redirect(302, "/elsewhere"), AuthError::http_status(302),
         1},
        {"data false", kLoginPath, Scripted::reply(200, R"({"data":false})"), of(Kind::InvalidResponse), 1},
        {"no auth_data", kLoginPath, Scripted::reply(200, R"({"data":{"token":"t"}})"), of(Kind::InvalidResponse),
         1},
        {"an empty token", kLoginPath, Scripted::reply(200, R"({"data":{"token":"","auth_data":"a"}})"),
         of(Kind::InvalidResponse), 1},
        {"an empty auth_data", kLoginPath, Scripted::reply(200, R"({"data":{"token":"t","auth_data":""}})"),
         of(Kind::InvalidResponse), 1},
        {"a token that is no text", kLoginPath, Scripted::reply(200, R"({"data":{"token":5,"auth_data":"a"}})"),
         of(Kind::InvalidResponse), 1},
        {"the values at the root", kLoginPath, Scripted::reply(200, R"({"token":"t","auth_data":"a"})"),
         of(Kind::InvalidResponse), 1},
        {"an array", kLoginPath, Scripted::reply(200, "[]"), of(Kind::InvalidResponse), 1},
        {"no JSON", kLoginPath, Scripted::reply(200, "<html>"), of(Kind::InvalidJson), 1},
        {"a code and a message beside usable values are not read", kLoginPath,
         Scripted::reply(200, valid_with_code), std::nullopt, 3},
        {"an oversized login reply tries every address", kLoginPath, Scripted::reply(200, oversize),
         of(Kind::Network), 5},
        {"the details refuse the Authorization", kDetailsPath,
         Scripted::reply(401, R"({"message":"未登录或登陆已过期"})"), AuthError::http_status(401), 2},
        {"details that are no JSON", kDetailsPath, Scripted::reply(200, "oops"), of(Kind::InvalidJson), 2},
        {"oversized details", kDetailsPath, Scripted::reply(200, std::string(131073, ' ')), of(Kind::Network), 6},
        {"a refused download", kProfilePath, Scripted::reply(403, R"({"message":"token is error"})"),
         AuthError::http_status(403), 3},
        {"a profile of exactly 8 MiB", kProfilePath, Scripted::reply(200, std::string(8388608, '#')), std::nullopt,
         3},
        {"a profile one byte longer", kProfilePath, Scripted::reply(200, std::string(8388609, '#')),
         of(Kind::Network), 7},
        {"a profile that is not UTF-8", kProfilePath, Scripted::reply(200, "name: \xff\xfe"), of(Kind::Network), 7},
    };
    for (const auto& c : cases) {
        reset_panel();
        // All three steps start out successful; the line after these puts the case's reply in
        // place of the one its path names.
        Scripted sign_in = Scripted::reply(200, login_reply());
        Scripted details = Scripted::reply(200, kDetails);
        Scripted profile = Scripted::reply(200, kProfile);
        (c.path == kLoginPath ? sign_in : c.path == kDetailsPath ? details : profile) = c.reply;
        answer(kPrimary, kLoginPath, std::move(sign_in));
        answer(kPrimary, kDetailsPath, std::move(details));
        panel->push_for(profile_url(kPrimary), std::move(profile));
        // An ASSERT inside the helper returns only from the helper, so the request count is still
        // checked and the table goes on.
        expect_outcome(login(), c.error, c.name);
        EXPECT_EQ(panel->requests().size(), c.asked) << c.name;
    }
}

// Direct replies are cut off by the transport; sealed ones are checked once opened.
TEST_F(PanelLogin, OversizedRepliesAreNetworkFailuresAtEveryAddress) {
    // One byte over the 131072 allowed, made of valid JSON followed by blanks.
    const std::string oversize = login_reply() + std::string(131073 - login_reply().size(), ' ');
    for (const std::string_view step : {kLoginPath, kDetailsPath}) {
        reset_panel();
        for (auto base : kBases) {
            // The details are asked for only after a login, so that step needs a working login at
            // every address.
            if (step == kDetailsPath) answer(base, kLoginPath, Scripted::reply(200, login_reply()));
            answer(base, step, Scripted::reply(200, oversize));
            panel->push_for(profile_url(base), Scripted::reply(200, kProfile));
        }
        expect_outcome(login(), of(Kind::Network), std::string(step));
    }
}

// The primary fails at the details with 503 and the backup at the download with 404, so the first
// fallback has to do all three steps. That makes 2 + 3 + 3 = 8 requests: a token or auth_data from
// one address is not carried to the next.
TEST_F(PanelLogin, AFailedStepAtOneAddressStartsOverWithTheLoginAtTheNext) {
    answer(kPrimary, kLoginPath, Scripted::reply(200, login_reply()));
    answer(kPrimary, kDetailsPath, Scripted::reply(503));
    answer(kBackup, kLoginPath, Scripted::reply(200, login_reply()));
    answer(kBackup, kDetailsPath, Scripted::reply(200, kDetails));
    panel->push_for(profile_url(kBackup), Scripted::reply(404));
    script_account(kFallbackByName);
    auto outcome = login();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    EXPECT_EQ(asked(), (std::vector<std::string>{at(kPrimary, kLoginPath), at(kPrimary, kDetailsPath),
                                                 at(kBackup, kLoginPath), at(kBackup, kDetailsPath),
                                                 profile_url(kBackup), at(kFallbackByName, kLoginPath),
                                                 at(kFallbackByName, kDetailsPath), profile_url(kFallbackByName)}));
}

// The transport enforces the limit on direct downloads; a sealed reply is checked when it has been opened.
TEST_F(PanelLogin, ASealedProfileThatIsTooLongOrNotUtf8MovesOnToTheNextFallback) {
    struct Case {
        const char* name;
        std::string profile;
    };
    // In the first profile 0xC3 opens a two-byte character, but 0x28 cannot continue one. The
    // second is one byte over the 8388608 allowed.
    const Case cases[] = {
        {"not UTF-8", "name: \xc3\x28"},
        {"one byte over 8 MiB", std::string(8388609, '#')},
    };
    for (const auto& c : cases) {
        reset_panel();
        // Both https addresses refuse the connection, so the sign-in begins at a sealed fallback
        // and the bad profile arrives sealed.
        answer(kPrimary, kLoginPath, Scripted::fail(HttpError::connect("refused")));
        answer(kBackup, kLoginPath, Scripted::fail(HttpError::connect("refused")));
        script_account(kFallbackByName, kDetails, c.profile);
        // The fallback that follows in candidate order, scripted with a good profile.
        script_account(kFallbackA);
        auto outcome = login();
        ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error().display();
        EXPECT_EQ(panel->requests().back().url, profile_url(kFallbackA)) << c.name;
        EXPECT_EQ(outcome->document.at("profileYaml"), kProfile) << c.name;
    }
}

TEST_F(PanelLogin, CredentialsWithoutAccountOrPasswordAreNotSent) {
    LoginCredentials no_account = credentials();
    // The identifier is still set, and does not stand in for the missing account.
    no_account.account.reset();
    LoginCredentials no_password = credentials();
    no_password.password.reset();
    for (const auto* given : {&no_account, &no_password}) {
        // The panel would accept a sign-in, so an empty request list shows that the client held
        // the credentials back itself.
        script_account(kPrimary);
        expect_outcome(client()->login(*given, {}), of(Kind::InvalidResponse), "incomplete credentials");
        EXPECT_TRUE(panel->requests().empty());
        reset_panel();
    }
}

TEST_F(PanelLogin, CancellingDuringTheDownloadEndsTheSignIn) {
    answer(kPrimary, kLoginPath, Scripted::reply(200, login_reply()));
    answer(kPrimary, kDetailsPath, Scripted::reply(200, kDetails));
    // Never answers, so the sign-in can end only through the cancellation.
    panel->push_for(profile_url(kPrimary), Scripted::hanging());
    // The backup would sign in, so treating the cancellation as a failed address would show up as
    // a success and as more than three requests.
    script_account(kBackup);
    std::stop_source source;
    // The third request is the download, so the stop comes while that one is pending. The thread
    // refers to the panel object, which must not be replaced while it runs; its destructor stops
    // and joins it at the end of the test.
    const auto canceller = cancel_when_asked(*panel, 3, source);
    expect_outcome(login(source.get_token()), of(Kind::Cancelled), "cancelled download");
    EXPECT_EQ(panel->requests().size(), 3u);
}

}  // namespace
}  // namespace panel_login_test_cases
}  // namespace corvent::auth
