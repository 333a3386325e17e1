// Registration, password recovery, e-mail codes and the registration options over the scripted panel.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "corvent/base/utf.hpp"
#include "corvent/login/sign_in.hpp"
#include "flow_fixture.hpp"

namespace corvent::login {
namespace {

using auth::AuthError;
using auth::RegistrationOptions;
using json::Json;
using namespace std::chrono_literals;
using test::Flow;
using test::Operation;
using test::PanelAnswer;

// The flags are, in order: registration enabled, e-mail verification required, invite required.
// GuestConfig below shows the same order in its JSON answer.
const RegistrationOptions kOpen{true, false, false};
const RegistrationOptions kVerified{true, true, false};
const RegistrationOptions kInvited{true, false, true};

// A valid request that the tests edit one member at a time. The blanks around the address and the
// code are deliberate: the panel must receive both trimmed. A null inviteCode means that no invite
// is sent.
Json register_request() {
    return Json{{"requestId", "reg-1"},
                {"email", " bob@example.com "},
                {"password", "bob-pass-1"},
                {"emailCode", " 123456 "},
                {"inviteCode", nullptr}};
}

Json forget_request() {
    return Json{{"requestId", "forget-1"},
                {"email", "bob@example.com"},
                {"password", "new-pass-1"},
                {"emailCode", "654321"}};
}

// The address has a leading blank, which must be gone when the panel is called. The purpose is
// passed through untouched, so that cases can try misspelt ones.
Json email_request(std::string purpose) {
    return Json{{"requestId", "code-1"}, {"email", " bob@example.com"}, {"purpose", std::move(purpose)}};
}

// Of the three wrappers only this one passes flow.progress, since registration goes on into a
// sign-in that reports phases. All three use the flow's own clock, so time limits pass only when a
// test advances it.
AccountCommandResult register_with(Flow& flow, const Json& request) {
    return account_register(*flow.state, &request, flow.progress, flow.clock);
}
AccountCommandResult forget_with(Flow& flow, const Json& request) {
    return account_forget_password(*flow.state, &request, flow.clock);
}
AccountCommandResult email_code_with(Flow& flow, const Json& request) {
    return account_send_email_verify(*flow.state, &request, flow.clock);
}

// These checks need nothing from the panel, so they run before the slot is taken and before any
// call. A value of the wrong form gives invalid_request, while an absent member is reported by
// name.
TEST(RegisterArguments, LocalRefusalsSendNothing) {
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        std::string refused;
    };
    // The password cases sit just outside the accepted lengths, at 7 and 129 bytes. The invite is
    // 1 + 63 + 1 = 65 bytes and would be 63 once trimmed, so its refusal shows that the length is
    // measured before trimming.
    const std::vector<Case> cases = {
        {"space inside the address", [](Json& r) { r["email"] = "bob smith@example.com"; }, "invalid_request"},
        {"address begins with the at sign", [](Json& r) { r["email"] = "@example.com"; }, "invalid_request"},
        {"password of 7 bytes", [](Json& r) { r["password"] = "1234567"; }, "invalid_request"},
        {"password of 129 bytes", [](Json& r) { r["password"] = std::string(129, 'p'); }, "invalid_request"},
        {"invite of 65 bytes with spaces", [](Json& r) { r["inviteCode"] = " " + std::string(63, 'c') + " "; },
         "invalid_request"},
        {"bad address before a taken slot", [](Json& r) { r["email"] = "nobody"; }, "invalid_request"},
        {"password missing", [](Json& r) { r.erase("password"); }, "missing member \"password\""},
        {"email code missing", [](Json& r) { r.erase("emailCode"); }, "missing member \"emailCode\""},
    };
    for (const Case& c : cases) {
        Flow flow;
        // Another operation holds the slot: a local refusal comes before "busy".
        auto other = flow.state->operation_slot().begin_operation("other");
        ASSERT_TRUE(other);
        Json request = register_request();
        c.edit(request);
        EXPECT_EQ(test::failure(register_with(flow, request)), c.refused) << c.name;
        EXPECT_TRUE(flow.operations().empty()) << c.name;
        // A refused request must neither take over the slot nor release it for the operation that
        // holds it.
        EXPECT_EQ(flow.state->operation_slot().running(), "other") << c.name;
    }

    // The unedited request passes every local check, so now the taken slot is what refuses it,
    // still before any panel call.
    Flow flow;
    auto other = flow.state->operation_slot().begin_operation("other");
    EXPECT_EQ(test::failure(register_with(flow, register_request())), "busy");
    EXPECT_TRUE(flow.operations().empty());
}

// The full path: read the panel's options, create the account, then sign in with the same address
// and password. The options demand a code here, so the trimmed code is needed for success as well
// as being compared afterwards.
TEST(Register, CreatesTheAccountAndSignsInWithIt) {
    Flow flow;
    flow.services.auth->script_guest_config(kVerified);
    flow.services.auth->script_register({});
    flow.services.auth->script_login(PanelAnswer{}.outcome());
    const auto result = register_with(flow, register_request());
    ASSERT_TRUE(result) << test::failure(result);

    EXPECT_EQ(flow.operations(), (std::vector{Operation::GuestConfig, Operation::Register, Operation::Login}));
    // The recorded calls follow the order of the operations above: index 1 is the registration and
    // index 2 the sign-in.
    const auto calls = flow.services.auth->calls();
    const auth::RegisterInput& created = *calls[1].register_input;
    EXPECT_EQ(created.email, "bob@example.com");
    EXPECT_EQ(created.password.view(), "bob-pass-1");
    EXPECT_EQ(created.email_code, "123456");
    EXPECT_EQ(created.invite_code, std::nullopt);
    const auth::LoginCredentials& signed_in = *calls[2].credentials;
    // The sign-in carries two names: the typed address goes into account, while identifier is a
    // separate value that does not come from the request.
    EXPECT_EQ(signed_in.identifier, "tolvane");
    EXPECT_EQ(signed_in.account, "bob@example.com");
    EXPECT_EQ(signed_in.password->view(), "bob-pass-1");

    EXPECT_EQ(flow.progress.phases(), test::all_phases());
    EXPECT_EQ((*result)["requestId"], "reg-1");
    EXPECT_EQ((*result)["session"]["authenticated"], true);
    EXPECT_EQ((*result)["notModified"], false);
    // The slot has to be free again after success, or the next account command would answer
    // "busy".
    EXPECT_EQ(flow.state->operation_slot().running(), std::nullopt);
}

// These checks depend on the panel's options, so they come after the GuestConfig call but before
// Register. A refusal therefore leaves exactly one recorded call.
TEST(Register, ChecksTheInviteAndTheCodeAgainstThePanelsOptions) {
    struct Case {
        const char* name;
        RegistrationOptions options;
        std::function<void(Json&)> edit;
        std::string refused;  // empty: the account is registered
        std::optional<std::string> invite_sent;
        std::string code_sent;
    };
    // Blanks alone do not satisfy a required invite. 64 characters is the longest invite shown to
    // pass, one below the 65 refused locally. A code may be empty when none is required, but one
    // of 33 characters is refused whether or not verification is on. A closed registration answers
    // auth_rejected instead of invalid_request.
    const std::vector<Case> cases = {
        {"registration closed", {false, false, false}, [](Json&) {}, "auth_rejected", {}, ""},
        {"invite required, spaces given", kInvited, [](Json& r) { r["inviteCode"] = "   "; }, "invalid_request",
         {}, ""},
        {"invite of 64 ASCII characters", kInvited, [](Json& r) { r["inviteCode"] = std::string(64, 'c'); }, "",
         std::string(64, 'c'), "123456"},
        {"invite not ASCII", kOpen, [](Json& r) { r["inviteCode"] = "邀请"; }, "invalid_request", {}, ""},
        {"empty code, none required", kOpen, [](Json& r) { r["emailCode"] = ""; }, "", std::nullopt, ""},
        {"empty code, one required", kVerified, [](Json& r) { r["emailCode"] = ""; }, "invalid_request", {}, ""},
        {"code of 33 characters, none required", kOpen,
         [](Json& r) { r["emailCode"] = std::string(33, '1'); }, "invalid_request", {}, ""},
        {"code of 33 characters, one required", kVerified,
         [](Json& r) { r["emailCode"] = std::string(33, '1'); }, "invalid_request", {}, ""},
    };
    for (const Case& c : cases) {
        Flow flow;
        flow.services.auth->script_guest_config(c.options);
        // Registration and sign-in are scripted even for cases that should be refused. A check
        // that failed to stop the flow would then show up as extra operations.
        flow.services.auth->script_register({});
        flow.services.auth->script_login(PanelAnswer{}.outcome());
        Json request = register_request();
        c.edit(request);
        const auto result = register_with(flow, request);
        if (!c.refused.empty()) {
            EXPECT_EQ(test::failure(result), c.refused) << c.name;
            EXPECT_EQ(flow.operations(), std::vector{Operation::GuestConfig}) << c.name;
            EXPECT_EQ(flow.state->operation_slot().running(), std::nullopt) << c.name;
            continue;
        }
        EXPECT_TRUE(result) << c.name << ": " << test::failure(result);
        const auto calls = flow.services.auth->calls();
        // Stops the test before calls[1] is read if the registration never reached the panel.
        ASSERT_GE(calls.size(), 2u) << c.name;
        EXPECT_EQ(calls[1].register_input->invite_code, c.invite_sent) << c.name;
        EXPECT_EQ(calls[1].register_input->email_code, c.code_sent) << c.name;
    }
}

// The mapping depends on the kind of failure: status 403 becomes auth_rejected and 502 becomes
// network. A message from the panel itself reaches the caller word for word.
TEST(Register, PanelFailuresEndTheRegistration) {
    struct Case {
        const char* name;
        std::optional<AuthError> options_error;
        std::optional<AuthError> register_error;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"options refused", AuthError::http_status(403), std::nullopt, "auth_rejected"},
        {"options unreachable", AuthError::http_status(502), std::nullopt, "network"},
        {"registration refused", std::nullopt, AuthError::of(AuthError::Kind::InvalidResponse), "auth_rejected"},
        {"panel's own message", std::nullopt, AuthError::server_message("邮箱已被注册"), "邮箱已被注册"},
    };
    for (const Case& c : cases) {
        Flow flow;
        if (c.options_error) {
            flow.services.auth->script_guest_config(std::unexpected(*c.options_error));
        } else {
            flow.services.auth->script_guest_config(kOpen);
        }
        // Cases with an options error leave Register unscripted, because the flow ends at the
        // first call.
        if (c.register_error) flow.services.auth->script_register(std::unexpected(*c.register_error));
        EXPECT_EQ(test::failure(register_with(flow, register_request())), c.expected) << c.name;
        // Phases belong to the sign-in, so a failure before it reports none.
        EXPECT_TRUE(flow.progress.phases().empty()) << c.name;
        EXPECT_FALSE(flow.state->has_session()) << c.name;
    }
}

// The flow sequence in the document is never closed, so the profile cannot be parsed. By then the
// panel has already accepted the registration, as the order of operations shows. The failure
// leaves no session and no stored secrets locally, but it does not undo the account.
TEST(Register, ASignInThatCannotUseTheProfileFailsAfterTheAccountExists) {
    Flow flow;
    flow.services.auth->script_guest_config(kOpen);
    flow.services.auth->script_register({});
    PanelAnswer answer;
    answer.document = test::carried_document("proxies: [\n");
    flow.services.auth->script_login(answer.outcome());
    EXPECT_EQ(test::failure(register_with(flow, register_request())), "profile");
    EXPECT_EQ(flow.operations(), (std::vector{Operation::GuestConfig, Operation::Register, Operation::Login}));
    EXPECT_FALSE(flow.state->has_session());
    EXPECT_FALSE(flow.secrets());
}

// The closed gate holds the first panel call unanswered. The request runs on another thread
// because it blocks until the clock moves.
TEST(RegisterLimits, EachPanelCallHasFifteenSeconds) {
    Flow flow;
    flow.services.auth->close_gate();
    auto pending = std::async(std::launch::async, [&] { return register_with(flow, register_request()); });
    // Wait until the call has begun before moving the clock; time advanced earlier would not count
    // against this call's limit.
    flow.services.auth->wait_for_calls(1);
    flow.clock->advance(kPanelCallLimit);
    EXPECT_EQ(test::failure(pending.get()), "timeout");
    EXPECT_EQ(flow.state->operation_slot().running(), std::nullopt);
    // The timeout is returned while the gate is still closed, so the caller does not wait for the
    // late answer. Opening it afterwards lets the held call end.
    flow.services.auth->open_gate();
}

TEST(RegisterLimits, TheSignInAfterTheRegistrationHasNoOverallLimit) {
    Flow flow;
    flow.services.auth->script_guest_config(kOpen);
    flow.services.auth->script_register({});
    flow.services.auth->script_login(PanelAnswer{}.outcome());
    // Long past the limit a sign-in of its own would have, before its panel call.
    flow.progress.on_phase([&](const std::string& phase) {
        // The jump happens inside the phase callback, so it falls between the registration and the
        // panel call of the sign-in. Twice kSignInLimit would end a sign-in that was bound by that
        // limit.
        if (phase == "fetching_config") flow.clock->advance(kSignInLimit * 2);
    });
    const auto result = register_with(flow, register_request());
    EXPECT_TRUE(result) << test::failure(result);
}

// Options that cannot be read count as "code required": the reset then goes ahead only if a code
// was given. Only an answer that says verification is off lets an empty code through.
TEST(ForgetPassword, TheCodeIsRequiredUnlessTheOptionsSayOtherwise) {
    struct Case {
        const char* name;
        std::expected<RegistrationOptions, AuthError> options;
        std::string code;
        bool reset;  // the panel was asked to reset the password
    };
    const std::vector<Case> cases = {
        {"verification on, code given", kVerified, " 654321 ", true},
        {"verification on, no code", kVerified, "", false},
        {"verification off, no code", kOpen, "", true},
        {"options failed, no code", std::unexpected(AuthError::http_status(500)), "", false},
        {"options failed, code given", std::unexpected(AuthError::http_status(500)), "654321", true},
    };
    for (const Case& c : cases) {
        Flow flow;
        flow.services.auth->script_guest_config(c.options);
        // The reset is scripted for each case, so a wrongly accepted request would appear as a
        // second operation.
        flow.services.auth->script_forget_password({});
        Json request = forget_request();
        request["emailCode"] = c.code;
        const auto result = forget_with(flow, request);
        if (!c.reset) {
            EXPECT_EQ(test::failure(result), "invalid_request") << c.name;
            EXPECT_EQ(flow.operations(), std::vector{Operation::GuestConfig}) << c.name;
            continue;
        }
        EXPECT_EQ(result, Json({{"success", true}})) << c.name;
        const auto calls = flow.services.auth->calls();
        ASSERT_EQ(calls.size(), 2u) << c.name;
        EXPECT_EQ(calls[1].forget_input->email, "bob@example.com");
        EXPECT_EQ(calls[1].forget_input->password.view(), "new-pass-1");
        // The expected code is trimmed the same way: " 654321 " must arrive as "654321", and an
        // empty code stays empty.
        EXPECT_EQ(calls[1].forget_input->email_code, std::string(utf::trim_white_space(c.code))) << c.name;
    }
}

// A timeout of the options call is handled like any other options failure here, so the answer is
// invalid_request for the empty code. Registration differs: there the same timeout ends the
// command with "timeout".
TEST(ForgetPassword, OptionsThatHangStillRequireTheCode) {
    Flow flow;
    flow.services.auth->close_gate();
    Json request = forget_request();
    request["emailCode"] = "";
    auto pending = std::async(std::launch::async, [&] { return forget_with(flow, request); });
    flow.services.auth->wait_for_calls(1);
    flow.clock->advance(kPanelCallLimit);
    EXPECT_EQ(test::failure(pending.get()), "invalid_request");
    EXPECT_EQ(flow.operations(), std::vector{Operation::GuestConfig});
    EXPECT_EQ(flow.state->operation_slot().running(), std::nullopt);
    flow.services.auth->open_gate();
}

TEST(ForgetPassword, LocalRefusalsComeFirst) {
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        std::string refused;
    };
    // The first address has a full stop, but only before the at sign, so searching the whole
    // address for one would wrongly accept it. The last case is unedited and shows that "busy"
    // appears once the local checks pass.
    const std::vector<Case> cases = {
        {"no full stop after the at sign", [](Json& r) { r["email"] = "bob.smith@example"; }, "invalid_request"},
        {"password of 7 bytes", [](Json& r) { r["password"] = "1234567"; }, "invalid_request"},
        {"valid, but the slot is taken", [](Json&) {}, "busy"},
    };
    for (const Case& c : cases) {
        Flow flow;
        auto other = flow.state->operation_slot().begin_operation("other");
        Json request = forget_request();
        c.edit(request);
        EXPECT_EQ(test::failure(forget_with(flow, request)), c.refused) << c.name;
        EXPECT_TRUE(flow.operations().empty()) << c.name;
    }
}

// The purpose has to match exactly: a capital letter or a leading blank is refused without a panel
// call. The address is more lenient and is trimmed.
TEST(EmailCode, IsAskedForWithItsPurpose) {
    struct Case {
        std::string purpose;
        std::optional<bool> is_forget;  // none: refused locally
    };
    const std::vector<Case> cases = {
        {"register", false}, {"forgot", true}, {"Register", std::nullopt}, {" forgot", std::nullopt}};
    for (const Case& c : cases) {
        Flow flow;
        flow.services.auth->script_send_email_verify({});
        const auto result = email_code_with(flow, email_request(c.purpose));
        if (!c.is_forget) {
            EXPECT_EQ(test::failure(result), "invalid_request") << c.purpose;
            EXPECT_TRUE(flow.operations().empty()) << c.purpose;
            continue;
        }
        EXPECT_EQ(result, Json({{"success", true}})) << c.purpose;
        const auto calls = flow.services.auth->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].email, "bob@example.com");
        EXPECT_EQ(calls[0].is_forget, *c.is_forget);
    }
}

TEST(EmailCode, PanelFailuresAndTheSlot) {
    Flow flow;
    flow.services.auth->script_send_email_verify(std::unexpected(AuthError::http_status(429)));
    EXPECT_EQ(test::failure(email_code_with(flow, email_request("register"))), "network");
    EXPECT_EQ(flow.state->operation_slot().running(), std::nullopt);

    // Both the address and the purpose are wrong and the slot is taken, yet the answer is
    // invalid_request: local checks again come before the slot.
    Json bad_address = email_request("nonsense");
    bad_address["email"] = "bob";
    auto other = flow.state->operation_slot().begin_operation("other");
    EXPECT_EQ(test::failure(email_code_with(flow, bad_address)), "invalid_request");
    EXPECT_EQ(test::failure(email_code_with(flow, email_request("register"))), "busy");
    // The one recorded call is the scripted failure at the top; neither refusal after it reached
    // the panel.
    EXPECT_EQ(flow.operations().size(), 1u);
    // The missing member is reported although "other" still holds the slot, so the request is read
    // before the slot is tried.
    const Json no_purpose{{"requestId", "x"}, {"email", "bob@example.com"}};
    EXPECT_EQ(test::failure(email_code_with(flow, no_purpose)), "missing member \"purpose\"");
}

TEST(GuestConfig, AnswersThePanelsOptionsOutsideTheSlot) {
    Flow flow;
    flow.services.auth->script_guest_config(RegistrationOptions{true, false, true});
    auto other = flow.state->operation_slot().begin_operation("other");  // no "busy" here
    EXPECT_EQ(account_guest_config(*flow.state, flow.clock),
              Json({{"registerEnabled", true}, {"emailVerifyEnabled", false}, {"inviteRequired", true}}));
    EXPECT_EQ(account_guest_config(*flow.state, flow.clock).error(), "invalid_response")
        << "an unscripted answer is a request that could not be built";

    flow.services.auth->close_gate();
    auto pending = std::async(std::launch::async, [&] { return account_guest_config(*flow.state, flow.clock); });
    // Two calls were recorded by the answers above, so the pending one is the third. Waiting for
    // fewer would return at once and let the clock move too early.
    flow.services.auth->wait_for_calls(3);
    EXPECT_TRUE(flow.state->operation_slot().cancel("other"));  // login_cancel does not reach it
    // Cancelling the slot's operation succeeds but leaves this request waiting; only its own time
    // limit ends it, hence "timeout".
    flow.clock->advance(kPanelCallLimit);
    EXPECT_EQ(test::failure(pending.get()), "timeout");
    flow.services.auth->open_gate();
}

}  // namespace
}  // namespace corvent::login
