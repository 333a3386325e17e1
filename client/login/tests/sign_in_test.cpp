// The sign-in command over the scripted panel: its inputs, the panel's answers, the paths it takes and the
// ways it ends early.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "corvent/login/sign_in.hpp"
#include "flow_fixture.hpp"

namespace corvent::login {
namespace {

using auth::AuthError;
using json::Json;
using namespace std::chrono_literals;
using test::Flow;
using test::PanelAnswer;
using test::profile_yaml;
using test::sign_in_request;

// Drives the sign-in command from its request to its result. A test scripts the panel's answer,
// starts the sign-in and compares the code word or result with the phases reported and with what
// is stored. The phases show how far a sign-in came: "fetching_config" is reported before the
// panel is called, "authenticating" once it has answered, then "validating", "saving" and
// "complete". Cancel and time limit are tested with the panel's gate closed, the sign-in on a
// second thread and a clock moved by hand, so the order of those steps matters.
TEST(SignInArguments, AreCheckedBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        std::string refused;  // empty: accepted
    };
    const std::string id_128(128, 'r');
    // The identifier is measured after trimming: 2 + 256 + 2 bytes pass, 257 without spaces do
    // not. The request id is measured as sent, so a space before 128 bytes makes 129 and is
    // refused. The password is not trimmed, so a single space is a password. An absent account or
    // password is an invalid request, while an absent request id or identifier is reported as a
    // missing member.
    const std::vector<Case> cases = {
        {"identifier blank", [](Json& r) { r["identifier"] = "  \t "; }, "invalid_request"},
        {"identifier 256 bytes in spaces",
         [](Json& r) { r["identifier"] = "  " + std::string(256, 'i') + "  "; }, ""},
        {"identifier 257 bytes", [](Json& r) { r["identifier"] = std::string(257, 'i'); }, "invalid_request"},
        {"account blank", [](Json& r) { r["account"] = "  "; }, "invalid_request"},
        {"account absent", [](Json& r) { r.erase("account"); }, "invalid_request"},
        {"account null", [](Json& r) { r["account"] = nullptr; }, "invalid_request"},
        {"password empty", [](Json& r) { r["password"] = ""; }, "invalid_request"},
        {"password absent", [](Json& r) { r.erase("password"); }, "invalid_request"},
        {"password one space", [](Json& r) { r["password"] = " "; }, ""},
        {"request id blank", [](Json& r) { r["requestId"] = "   "; }, "invalid_request"},
        {"request id 128 bytes", [&](Json& r) { r["requestId"] = id_128; }, ""},
        {"request id 128 bytes after a space", [&](Json& r) { r["requestId"] = " " + id_128; }, "invalid_request"},
        {"request id missing", [](Json& r) { r.erase("requestId"); }, "missing member \"requestId\""},
        {"identifier missing", [](Json& r) { r.erase("identifier"); }, "missing member \"identifier\""},
        {"no request", [](Json& r) { r = Json(); }, "expected an object"},
    };
    for (const Case& c : cases) {
        Flow flow;
        // Scripted for the refused rows too. If a check let a bad request through, the sign-in
        // would succeed and the row would fail clearly, not for want of an answer.
        flow.services.auth->script_login(PanelAnswer{}.outcome());
        Json request = sign_in_request();
        c.edit(request);
        const auto result = flow.sign_in(request);
        if (c.refused.empty()) {
            EXPECT_TRUE(result) << c.name << ": " << test::failure(result);
            continue;
        }
        EXPECT_EQ(test::failure(result), c.refused) << c.name;
        // A refusal must leave no trace: no call to the panel, no phase shown to the page, and the
        // operation slot free for the next attempt.
        EXPECT_TRUE(flow.operations().empty()) << c.name;
        EXPECT_TRUE(flow.progress.phases().empty()) << c.name;
        EXPECT_EQ(flow.state->operation_slot().running(), std::nullopt) << c.name;
    }
}

TEST(SignInArguments, ReachThePanelTrimmedExceptThePassword) {
    Flow flow;
    Json request = sign_in_request();
    request["identifier"] = "  partner-1 ";
    request["account"] = " alice@example.com\t";
    // Spaces may belong to a password; trimming them would make the panel refuse a correct one.
    request["password"] = " pw with spaces ";
    flow.services.auth->script_login(PanelAnswer{}.outcome());
    ASSERT_TRUE(flow.sign_in(request));

    const auto calls = flow.services.auth->calls();
    ASSERT_EQ(calls.size(), 1u);
    // Refers into the recorded calls, so calls must stay in scope as long as sent is used.
    const auth::LoginCredentials& sent = *calls[0].credentials;
    EXPECT_EQ(sent.identifier, "partner-1");
    EXPECT_EQ(sent.account, "alice@example.com");
    EXPECT_EQ(sent.password->view(), " pw with spaces ");
    EXPECT_EQ(sent.platform, "windows");
    EXPECT_EQ(sent.client_version, "1.0.25");
    // Asking for the id creates one if none is stored, so its presence proves nothing. Only the
    // match with the id sent shows that the sign-in stored the one it used.
    const auto device = runtime::device_id(*flow.state->secret_store());
    ASSERT_TRUE(device);
    EXPECT_EQ(sent.device_id, device->view()) << "the device id is created on first use and kept";
}

TEST(SignInPanelErrors, MapToTheirCodeWords) {
    struct Case {
        AuthError error;
        std::string expected;
    };
    // 401 and 403 are a rejection, 500 and 502 a network failure. The two kinds with similar names
    // part ways: InvalidResponse means rejected, InvalidJson means an invalid response. A message
    // from the server reaches the user word for word.
    const std::vector<Case> cases = {
        {AuthError::http_status(403), "auth_rejected"},
        {AuthError::http_status(401), "auth_rejected"},
        {AuthError::http_status(502), "network"},
        {AuthError::http_status(500), "network"},
        {AuthError::of(AuthError::Kind::InvalidResponse), "auth_rejected"},
        {AuthError::of(AuthError::Kind::InvalidJson), "invalid_response"},
        {AuthError::of(AuthError::Kind::Timeout), "timeout"},
        {AuthError::server_message("账号或密码错误"), "账号或密码错误"},
    };
    for (const Case& c : cases) {
        Flow flow;
        flow.services.auth->script_login(std::unexpected(c.error));
        EXPECT_EQ(test::failure(flow.sign_in()), c.expected) << c.error.display();
        // "authenticating" is missing because the panel gave no usable answer.
        EXPECT_EQ(flow.progress.phases(), std::vector<std::string>{"fetching_config"});
        EXPECT_FALSE(flow.state->has_session());
        EXPECT_FALSE(flow.secrets());
    }
}

TEST(SignInPanelErrors, ADocumentThatIsNoConfigurationIsAnInvalidResponse) {
    Flow flow;
    PanelAnswer answer;
    // Valid JSON of the wrong shape. The login itself succeeds, so the failure comes one phase
    // later than a panel error, but still before anything is stored.
    answer.document = Json::array({"not", "a", "configuration"});
    flow.services.auth->script_login(answer.outcome());
    EXPECT_EQ(test::failure(flow.sign_in()), "invalid_response");
    EXPECT_EQ(flow.progress.phases(), (std::vector<std::string>{"fetching_config", "authenticating"}));
    EXPECT_FALSE(flow.secrets());
}

TEST(SignIn, CommitsTheProfileWithTheSessionSecrets) {
    Flow flow;
    const Json result = flow.sign_in_with();

    EXPECT_EQ(flow.progress.phases(), test::all_phases());
    EXPECT_EQ(result["requestId"], "req-1");
    // Compared whole: the result's own subscription holds just the name. The fuller form is in the
    // session part.
    EXPECT_EQ(result["subscription"], (Json{{"name", "Gold"}}));
    EXPECT_EQ(result["profile"], (Json{{"nodeCount", 2}}));
    EXPECT_EQ(result["notModified"], false);
    EXPECT_EQ(result["session"]["authenticated"], true);
    EXPECT_EQ(result["session"]["proxyOnly"], false);
    EXPECT_EQ(result["session"]["displayName"], "Acme");
    EXPECT_EQ(result["session"]["subscription"]["name"], "Gold");
    EXPECT_EQ(result["session"]["profile"]["nodeCount"], 2);
    // The session sent back must be the one the state holds after the commit, so that the page and
    // a later snapshot agree.
    EXPECT_EQ(result["session"], flow.state->session_summary().to_json());

    const auto secrets = flow.secrets();
    ASSERT_TRUE(secrets);
    // Link, token, authorisation and base address all come from the panel's answer; the fifth
    // value stays empty after an ordinary sign-in.
    EXPECT_EQ(*secrets, (SessionSecrets{secret::SecretText(test::kLink), secret::SecretText("tok-1"),
                                        secret::SecretText(test::kAuthorization), secret::SecretText(test::kApiBase),
                                        std::nullopt}));
    const auto committed = flow.state->committed_profile();
    ASSERT_TRUE(committed);
    EXPECT_EQ(committed->profile_name, "Gold");
    // This file belongs to accounts without a profile. Beside a committed profile it would
    // describe a second, different session.
    EXPECT_FALSE(flow.has_file("profiles/account_only.json"));

    // What a restart reads back is what the sign-in shows.
    auto restarted = test::build_state(flow.folder, flow.services);
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->session_summary().to_json(), flow.state->session_summary().to_json());
}

TEST(SignIn, NamesTheAccountAndTheSubscription) {
    struct Case {
        const char* name;
        std::optional<std::string> project;
        std::optional<std::string> subscription;
        std::string yaml;
        std::string display_name;
        std::string subscription_name;
    };
    const std::string plain = profile_yaml(2);
    // Adds a top-level name to the same profile, so the two texts differ in nothing else.
    const std::string named = "name: Own Name\n" + plain;
    // Names are trimmed, and a blank one counts as absent. Without a project name the account
    // takes the fixed default. Without a subscription name the profile's own name is used, as in
    // "Own Name", and the default only if the profile has none either.
    const std::vector<Case> cases = {
        {"both named", " Acme ", " Gold ", plain, "Acme", "Gold"},
        {"project name blank", "   ", "Gold", plain, "Halvera", "Gold"},
        {"no project section", std::nullopt, "Gold", plain, "Halvera", "Gold"},
        {"subscription blank, profile named", "Acme", "  ", named, "Acme", "Own Name"},
        {"no subscription name, profile unnamed", "Acme", std::nullopt, plain, "Acme", "Halvera"},
    };
    for (const Case& c : cases) {
        Flow flow;
        PanelAnswer answer;
        answer.document = test::carried_document(c.yaml, c.project, c.subscription);
        const Json result = flow.sign_in_with(answer);
        EXPECT_EQ(result["session"]["displayName"], c.display_name) << c.name;
        EXPECT_EQ(result["subscription"]["name"], c.subscription_name) << c.name;
        // The name appears in the result, in the profile part and in the account's record; the
        // places must not fall back differently.
        EXPECT_EQ(result["session"]["profile"]["subscriptionName"], c.subscription_name) << c.name;
    }
}

TEST(SignIn, WithoutASubscriptionLinkKeepsNoSecrets) {
    Flow flow;
    // Secrets of an earlier session. With no link in the new answer there is nothing to overwrite
    // them with, so they have to be removed, or the new session would run on the old link.
    ASSERT_TRUE(flow.state->store_session_secrets(SessionSecrets{secret::SecretText("https://old.example/s"), {},
                                                                 {}, {}, {}}));
    PanelAnswer answer;
    answer.link.reset();
    flow.sign_in_with(answer);
    EXPECT_EQ(flow.secrets(), std::unexpected(LoginError::of(LoginError::Kind::AuthRejected)));
    EXPECT_TRUE(flow.state->has_session());
    // No link is not the same as a link only, so the session is not proxy-only.
    EXPECT_FALSE(flow.state->session_summary().proxy_only);
}

TEST(SignInAccountOnly, AnAuthorisedAccountWithoutProxiesIsSignedInWithoutAProfile) {
    Flow flow;
    PanelAnswer answer;
    // An account name, no subscription name and no proxies; the authorisation from the default
    // answer stays in place.
    answer.document = test::empty_profile_document("Acme", std::nullopt);
    const Json result = flow.sign_in_with(answer);

    // "validating" is skipped because there is no profile to validate.
    EXPECT_EQ(flow.progress.phases(), (std::vector<std::string>{"fetching_config", "authenticating", "saving",
                                                                "complete"}));
    EXPECT_EQ(result["profile"]["nodeCount"], 0);
    // The result reports the subscription's name as the panel gave it, here none, while the
    // session below shows the account's name in its place.
    EXPECT_EQ(result["subscription"]["name"], nullptr);
    EXPECT_EQ(result["session"]["authenticated"], true);
    EXPECT_EQ(result["session"]["subscription"]["name"], "Acme");
    EXPECT_EQ(result["session"]["profile"], nullptr);
    // Exactly one of the two files may exist, since it tells whether the session has a profile.
    EXPECT_TRUE(flow.has_file("profiles/account_only.json"));
    EXPECT_FALSE(flow.has_file("profiles/current.json"));
    EXPECT_TRUE(flow.secrets());
    EXPECT_EQ(profile_snapshot(*flow.state), Json(nullptr));
}

TEST(SignInAccountOnly, AnEmptyProfileWithoutAuthorisationFailsAsAProfile) {
    // Run with and without a link to show that the link plays no part: the missing authorisation
    // alone turns an empty profile into a failure.
    for (const bool has_link : {true, false}) {
        Flow flow;
        PanelAnswer answer;
        answer.authorization.reset();
        if (!has_link) answer.link.reset();
        answer.document = test::empty_profile_document();
        flow.services.auth->script_login(answer.outcome());
        EXPECT_EQ(test::failure(flow.sign_in()), "profile");
        EXPECT_EQ(flow.progress.phases(), (std::vector<std::string>{"fetching_config", "authenticating",
                                                                    "validating"}));
        EXPECT_FALSE(flow.secrets());
        // The failure comes before saving, so not even the folder may have been created.
        EXPECT_FALSE(flow.has_file("profiles"));
    }
}

TEST(ProfileHasNoProxies, OnlyForABlankProfileOrOneWithoutProxies) {
    struct Case {
        std::string text;
        bool none;
    };
    // A missing proxies key counts the same as an empty list. The last three rows cannot be read
    // as a profile and must give false; otherwise a damaged profile would pass for an account
    // without proxies and be signed in without an error.
    const std::vector<Case> cases = {
        {"", true},
        {" \n\t ", true},
        {"proxies: []\n", true},
        {"rules: []\n", true},
        {profile_yaml(1), false},
        {"proxies: [\n", false},       // not YAML
        {"- just a list\n", false},    // the root is no mapping
        {"proxies: [{type: ss}]\n", false},  // a proxy without a name
    };
    for (const Case& c : cases) EXPECT_EQ(profile_has_no_proxies(c.text), c.none) << c.text;
}

TEST(SignInCancel, LoginCancelBeforeThePanelAnswersStoresNothing) {
    Flow flow;
    // With the gate closed the panel's call does not return, which keeps the first sign-in running
    // while the main thread acts.
    flow.services.auth->close_gate();
    flow.services.auth->script_login(PanelAnswer{}.outcome());
    auto pending = std::async(std::launch::async, [&] { return flow.sign_in(); });
    // Makes sure the first sign-in holds the slot. Without this wait the second one could start
    // first and "busy" would depend on timing.
    flow.services.auth->wait_for_calls(1);

    EXPECT_EQ(test::failure(flow.sign_in()), "busy") << "one account operation at a time";
    const Json other{{"requestId", "req-2"}};
    // A cancel for another request must leave the running one alone; a late cancel from the page
    // could otherwise end a newer sign-in.
    EXPECT_EQ(login_cancel(*flow.state, &other), Json(false));
    const Json same{{"requestId", "req-1"}};
    EXPECT_EQ(login_cancel(*flow.state, &same), Json(true));

    // The gate is still closed here, so the sign-in has to end on the cancel itself and not when
    // the panel answers.
    EXPECT_EQ(test::failure(pending.get()), "cancelled");
    EXPECT_EQ(flow.progress.phases(), std::vector<std::string>{"fetching_config"});
    EXPECT_EQ(flow.state->operation_slot().running(), std::nullopt);
    EXPECT_FALSE(flow.secrets());
    EXPECT_FALSE(flow.has_file("profiles"));
    EXPECT_FALSE(flow.state->has_session());
}

TEST(SignInCancel, LoginCancelNeedsItsRequestId) {
    Flow flow;
    const Json none = Json::object();
    // A request without an id is an error, while an id that matches nothing running is an ordinary
    // false.
    EXPECT_EQ(test::failure(login_cancel(*flow.state, &none)), "missing member \"requestId\"");
    const Json nothing_running{{"requestId", "req-1"}};
    EXPECT_EQ(login_cancel(*flow.state, &nothing_running), Json(false));
}

TEST(SignInLimit, SeventyFiveSecondsEndTheSignInWhileThePanelHangs) {
    Flow flow;
    flow.services.auth->close_gate();
    auto pending = std::async(std::launch::async, [&] { return flow.sign_in(); });
    flow.services.auth->wait_for_calls(1);
    // Moves the test clock, so no real time passes. This has to follow the wait for the call:
    // moved earlier, the limit might be counted from the new time and never run out.
    flow.clock->advance(kSignInLimit);

    EXPECT_EQ(test::failure(pending.get()), "timeout");
    EXPECT_EQ(flow.state->operation_slot().running(), std::nullopt);
    // Waited for, because the sign-in returns without waiting for the abandoned call, which may
    // see its cancellation a little later.
    flow.services.auth->wait_for_cancelled(1);  // the abandoned call was told to stop
    EXPECT_FALSE(flow.has_file("profiles"));

    // Opened first, or the next sign-in would hang as well. Its limit counts from the moved clock,
    // so it does not inherit the time already used up.
    flow.services.auth->open_gate();
    flow.sign_in_with();  // the slot is free again
}

TEST(SignInLimit, CoversTheConfigurationStepToo) {
    // The limit passes while the panel's answer is handled: the configuration step, which may send requests of
    // its own, is a waiting point of the same limit.
    Flow flow;
    // Here the gate is open and the answer arrives in time. The limit runs out only inside the
    // callback, after the network wait is over.
    flow.progress.on_phase([&](const std::string& phase) {
        if (phase == "authenticating") flow.clock->advance(kSignInLimit);
    });
    flow.services.auth->script_login(PanelAnswer{}.outcome());
    EXPECT_EQ(test::failure(flow.sign_in()), "timeout");
    EXPECT_EQ(flow.progress.phases(), (std::vector<std::string>{"fetching_config", "authenticating"}));
    // The answer already carried the secrets; the timeout must come before they are stored.
    EXPECT_FALSE(flow.secrets());
    EXPECT_EQ(flow.state->operation_slot().running(), std::nullopt);
}

}  // namespace
}  // namespace corvent::login
