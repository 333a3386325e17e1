// The second back end's commands over a scripted wire and a recording source install: paths, methods and bodies,
// argument checks before the sign-in, the envelope, and the subscription link that reaches only the install.
#include <gtest/gtest.h>

#include "corvent/kxboard_service/kx_commands.hpp"
#include "panel_fixture.hpp"

namespace corvent::kxboard {
namespace {

// KxWire::sent() cuts this prefix off, which lets the expected requests below be written as short
// paths such as "user/sessions".
constexpr std::string_view kKxBase = "https://primary.test/v1/projects/quendara/kx/";
// Both links have to match the subscribe_url values of ids 1 and 2 in kList, because the install
// checks compare against them.
constexpr std::string_view kFirstLink = "https://subs.test/s/kx-first";
constexpr std::string_view kSecondLink = "https://subs.test/s/kx-second";

// Each entry serves a different path: 1 has a name of its own, 2 has a blank name and falls back
// to its plan's name, and 3 is banned, with the flag sent as the number 1 instead of true.
const std::string kList = R"({"code":0,"msg":"","data":[
    {"id":1,"name":"主订阅","is_primary":true,"subscribe_url":"https://subs.test/s/kx-first"},
    {"id":2,"name":" ","plan":{"id":1,"name":"基础版"},"subscribe_url":"https://subs.test/s/kx-second"},
    {"id":3,"name":"停用","banned":1,"subscribe_url":"https://subs.test/s/kx-banned"}]})";

// Holds owned copies, since the install callback receives string views that need not outlive the
// call.
struct Installed {
    std::string request_id, link, name;
    bool home = false;
    // Stays empty when a subscription is merely switched to, and holds the old link when a reset
    // replaces it.
    std::optional<std::string> replaced;
};

// Joins the scripted panel wire with an install callback that records its arguments. A test queues
// replies and sets install_answer, runs a command on access(), then compares sent() and installs.
class KxWire {
public:
    KxWire() {
        access_.panel = wire_.access();
        // The callback captures this, so a copied or moved KxWire would still record into the old
        // object. The tests keep each one as a local variable.
        access_.install = [this](std::string_view request_id, std::string_view link, std::string_view name, bool home,
                                 std::optional<std::string_view> replaced) {
            installs.push_back({std::string(request_id), std::string(link), std::string(name), home,
                                replaced ? std::optional<std::string>(*replaced) : std::nullopt});
            return install_answer;
        };
    }

    // Takes the panel access afresh on each call, so the copy made in the constructor does not
    // hide a later change such as sign_out(). The returned reference is to a member that the next
    // call overwrites.
    const KxAccess& access() {
        access_.panel = wire_.access();
        return access_;
    }
    panel::test::PanelWire& panel() { return wire_; }
    // Replies are queued in the order in which the command will ask for them: a reset needs the
    // list first and then the answer to the reset itself.
    void reply(std::uint16_t status, std::string body) { wire_.reply(status, std::move(body)); }
    // Each request as "METHOD path-under-the-kx-base body".
    std::vector<std::string> sent() const {
        std::vector<std::string> seen;
        for (const auto& r : wire_.sent()) {
            // A request outside the base keeps its full URL behind "elsewhere", so it fails the
            // comparison and shows where it went.
            const std::string path = r.url.starts_with(kKxBase) ? r.url.substr(kKxBase.size()) : "elsewhere " + r.url;
            // The body is added only when there is one, so a plain GET reads "GET user/sessions"
            // with no trailing space.
            seen.push_back(r.method + " " + path + (r.body.empty() ? "" : " " + r.body));
        }
        return seen;
    }

    std::vector<Installed> installs;
    // The outer layer is success or an error code, and the inner one says whether the install
    // produced a login result. Left untouched it means success without a result, which a command
    // returns as "null".
    std::expected<std::optional<login::LoginResult>, std::string> install_answer;

private:
    panel::test::PanelWire wire_;
    KxAccess access_;
};

// Turns success and failure into one string, so a table can hold either outcome in a single
// column. Errors get the "error " prefix, which keeps them apart from JSON output.
std::string text_of(const PanelResult& result) {
    return result ? json::dump_compact(*result).value_or("<unprintable>") : "error " + result.error();
}

using Strings = std::vector<std::string>;

// Runs each command once against a canned reply and checks the result, the exact request and the
// headers.
TEST(KxCommands, SendTheirRequestsUnderTheKxBase) {
    struct Case {
        std::string name;
        std::function<PanelResult(const KxAccess&)> run;
        // Here result is in the form text_of() gives and request in the form KxWire::sent() gives.
        std::string reply, result, request;
    };
    // Body keys are expected in byte order, so auto_renewal comes before name. Names, session ids
    // and gift codes are sent trimmed. An id of 0 is left out of a gift card body, but an order
    // body still carries "subscription_id":0. In the session reply the number 15 becomes the text
    // "15", and the element whose id is true is dropped.
    const std::vector<Case> cases{
        {"update", [](const KxAccess& a) { return kx_subscription_update(a, {4, "  家里的  ", true, false, true}); },
         R"({"code":0,"data":true})", "null",
         R"(PUT user/subscriptions/4 {"auto_renewal":true,"name":"家里的","remind_expire":false,"remind_traffic":true})"},
        {"new period", [](const KxAccess& a) { return kx_subscription_new_period(a, {4}); }, R"({"code":0})", "null",
         "POST user/subscriptions/4/new-period"},
        {"sessions", [](const KxAccess& a) { return kx_sessions(a); }, R"({"data":[{"id":15},{"id":true}]})",
         R"([{"id":"15","ip":"","ua":"","login_at":0,"current":false}])", "GET user/sessions"},
        {"delete", [](const KxAccess& a) { return kx_session_delete(a, {"  ab-1  "}); }, "{}", "null",
         "DELETE user/sessions/ab-1"},
        {"preview", [](const KxAccess& a) { return kx_order_preview(a, {1, "month_price", std::nullopt, 0, false}); },
         R"({"code":0,"data":{"total":1500}})",
         R"({"kind":1,"price":0,"coupon":0,"user_discount":0,"surplus":0,"balance":0,"total":1500})",
         R"(POST user/orders/preview {"immediate":false,"period":"month_price","plan_id":1,"subscription_id":0})"},
        {"create", [](const KxAccess& a) { return kx_order_create(a, {1, "month_price", "SAVE10", 2, true}); },
         R"({"code":0,"data":"QD2026000001"})", R"({"trade_no":"QD2026000001"})",
         R"(POST user/orders {"coupon_code":"SAVE10","immediate":true,"period":"month_price","plan_id":1,"subscription_id":2})"},
        {"gift card on a subscription", [](const KxAccess& a) { return kx_giftcard_redeem(a, {" G-1 ", 2}); }, "{}",
         "null", R"(POST user/giftcard/redeem {"code":"G-1","subscription_id":2})"},
        {"gift card with id 0", [](const KxAccess& a) { return kx_giftcard_redeem(a, {"G-1", 0}); }, "{}", "null",
         R"(POST user/giftcard/redeem {"code":"G-1"})"},
    };
    for (const Case& c : cases) {
        // A new wire for each case keeps queued replies and recorded requests from leaking into
        // the next one.
        KxWire wire;
        wire.reply(200, c.reply);
        EXPECT_EQ(text_of(c.run(wire.access())), c.result) << c.name;
        EXPECT_EQ(wire.sent(), Strings{c.request}) << c.name;
        const auto sent = wire.panel().sent();
        // The comparison above has already reported a missing request; going on would index into
        // an empty vector.
        if (sent.empty()) continue;
        EXPECT_EQ(panel::test::header(sent[0], "Authorization"), panel::test::kAuthorization) << c.name;
        EXPECT_EQ(panel::test::header(sent[0], "Accept"), "application/json") << c.name;
    }
}

// The wire is signed out, so a command that looked at the sign-in first would answer
// auth_rejected. Getting the argument's own code shows that the check comes earlier, and the empty
// request list shows that nothing was sent.
TEST(KxCommands, CheckTheirArgumentsBeforeTheSignIn) {
    // One character over the longest accepted name. The spaces put around it below are trimmed off
    // and do not change the outcome; 32 characters pass further down.
    const std::string name33(33, 'n');
    // A negative subscription id in an order is reported as plan_id, not under a code of its own.
    // Session ids with a slash are refused, as they become part of the request path.
    const std::vector<std::pair<std::function<PanelResult(const KxAccess&)>, std::string>> cases{
        {[](const KxAccess& a) { return kx_subscription_update(a, {0, "", false, false, false}); }, "invalid_input:id"},
        {[&](const KxAccess& a) { return kx_subscription_update(a, {1, " " + name33 + " ", false, false, false}); },
         "invalid_input:name"},
        {[](const KxAccess& a) { return kx_subscription_update(a, {1, "a\u0007", false, false, false}); },
         "invalid_input:name"},
        {[](const KxAccess& a) { return kx_subscription_new_period(a, {-1}); }, "invalid_input:id"},
        {[](const KxAccess& a) { return kx_subscription_use(a, {"r", 0}); }, "invalid_input:id"},
        {[](const KxAccess& a) { return kx_subscription_reset(a, {"r", 0}); }, "invalid_input:id"},
        {[](const KxAccess& a) { return kx_session_delete(a, {"a/b"}); }, "invalid_input:id"},
        {[](const KxAccess& a) { return kx_session_delete(a, {"../x"}); }, "invalid_input:id"},
        {[](const KxAccess& a) { return kx_session_delete(a, {"   "}); }, "invalid_input:id"},
        {[](const KxAccess& a) { return kx_session_delete(a, {std::string(129, 'a')}); }, "invalid_input:id"},
        {[](const KxAccess& a) { return kx_order_preview(a, {1, "month_price", std::nullopt, -1, false}); },
         "invalid_input:plan_id"},
        {[](const KxAccess& a) { return kx_order_create(a, {1, "Month", std::nullopt, 0, false}); },
         "invalid_input:period"},
        {[](const KxAccess& a) { return kx_giftcard_redeem(a, {" \t ", std::nullopt}); }, "invalid_input:code"},
        {[](const KxAccess& a) { return kx_giftcard_redeem(a, {std::string(65, 'g'), std::nullopt}); },
         "invalid_input:code"},
    };
    for (const auto& [run, expected] : cases) {
        KxWire wire;
        wire.panel().sign_out();
        EXPECT_EQ(text_of(run(wire.access())), "error " + expected);
        EXPECT_TRUE(wire.sent().empty());
    }
    KxWire wire;
    wire.panel().sign_out();
    // A name of exactly 32 characters gets past the check, so the error now comes from the
    // sign-in. This fixes the upper bound from the accepted side.
    EXPECT_EQ(text_of(kx_subscription_update(wire.access(), {1, std::string(32, 'n'), false, false, false})),
              "error auth_rejected");
    // With no arguments to check, the sign-in is the first thing that can fail.
    EXPECT_EQ(text_of(kx_sessions(wire.access())), "error auth_rejected");
}

TEST(KxCommands, RefusalsAndStatusesBecomeThePagesTexts) {
    const std::vector<std::pair<std::pair<std::uint16_t, std::string>, std::string>> cases{
        {{200, R"({"code":1,"msg":"礼品卡已被使用"})"}, "error 礼品卡已被使用"},
        {{200, R"({"code":1,"msg":"card used"})"}, "error operation_rejected"},
        {{200, R"({"code":1})"}, "error operation_rejected"},
        {{200, R"({"code":"1","data":[]})"}, "[]"},
        {{200, R"({"code":1.0,"data":[]})"}, "[]"},
        {{200, R"([{"id":1}])"}, R"([{"id":1,"name":"","is_primary":false,"plan_id":null,"plan_name":"",)"
                                 R"("transfer_enable":0,"upload":0,"download":0,"device_limit":null,"expired_at":null,)"
                                 R"("auto_renewal":false,"remind_expire":false,"remind_traffic":false,"banned":false,)"
                                 R"("allow_new_period":false}])"},
        {{200, R"({"code":0,"data":{"list":[]}})"}, "error invalid_response"},
        {{404, R"({"message":"not found"})"}, "error http_status:404"},
        {{401, ""}, "error auth_rejected"},
    };
    for (const auto& [answer, expected] : cases) {
        KxWire wire;
        wire.reply(answer.first, answer.second);
        // The list command stands in for the others here, which is why a gift card message turns
        // up in its answer.
        EXPECT_EQ(text_of(kx_subscriptions(wire.access())), expected) << answer.second;
    }
}

// Uses id 2, whose blank name makes the expected install name the plan's "基础版".
TEST(KxSubscriptionUse, InstallsTheListedLinkAndReturnsTheSwitch) {
    KxWire wire;
    login::LoginResult switched;
    switched.request_id = "use-1";
    switched.subscription_name = "基础版";
    // Wrapped in an optional first, so that the outer expected holds a filled result and not the
    // empty one that stands for no switch.
    wire.install_answer = std::optional<login::LoginResult>(switched);
    wire.reply(200, kList);
    const auto result = kx_subscription_use(wire.access(), {"use-1", 2});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->at("requestId"), "use-1");
    // One request is enough, because the link is taken from the list and not asked for separately.
    EXPECT_EQ(wire.sent(), Strings{"GET user/subscriptions"});
    // An assertion rather than an expectation, since the lines below index the first install.
    ASSERT_EQ(wire.installs.size(), 1u);
    EXPECT_EQ(wire.installs[0].request_id, "use-1");
    EXPECT_EQ(wire.installs[0].link, kSecondLink);
    EXPECT_EQ(wire.installs[0].name, "基础版");
    // A plain switch passes home as false and names no link to replace; the reset test expects the
    // opposite for both.
    EXPECT_FALSE(wire.installs[0].home);
    EXPECT_EQ(wire.installs[0].replaced, std::nullopt);
}

// The last column is the number of installs. The banned id 3 and the unlisted id 9 stop before the
// install, while id 1 reaches it and gets the callback's error back unchanged.
TEST(KxSubscriptionUse, RefusesBannedAndUnlistedSubscriptionsAndPassesInstallCodesOn) {
    const std::vector<std::tuple<std::int64_t, std::string, std::size_t>> cases{
        {3, "error 该订阅已被停用", 0},
        {9, "error invalid_input:id", 0},
        {1, "error busy", 1},
    };
    for (const auto& [id, expected, installs] : cases) {
        KxWire wire;
        // Set for the refused ids too, so if one of them did reach the install, its text would be
        // "error busy" and the case would fail.
        wire.install_answer = std::unexpected(std::string("busy"));
        wire.reply(200, kList);
        EXPECT_EQ(text_of(kx_subscription_use(wire.access(), {"r", id})), expected);
        EXPECT_EQ(wire.installs.size(), installs);
    }
}

// The new link may arrive as a bare string or under subscribe_url, and both forms have to lead to
// the same install.
TEST(KxSubscriptionReset, InstallsTheNewLinkInPlaceOfTheListedOne) {
    for (const std::string reply : {R"({"code":0,"data":"https://subs.test/s/kx-new"})",
                                    R"({"data":{"subscribe_url":"https://subs.test/s/kx-new"}})"}) {
        KxWire wire;
        wire.install_answer = std::optional<login::LoginResult>();
        // The list is read before the reset because it supplies both the name and the old link;
        // the reset reply carries just the new one.
        wire.reply(200, kList);
        wire.reply(200, reply);
        EXPECT_EQ(text_of(kx_subscription_reset(wire.access(), {"reset-1", 1})), "null");
        EXPECT_EQ(wire.sent(), (Strings{"GET user/subscriptions", "POST user/subscriptions/1/reset-security"}));
        ASSERT_EQ(wire.installs.size(), 1u);
        EXPECT_EQ(wire.installs[0].link, "https://subs.test/s/kx-new");
        EXPECT_EQ(wire.installs[0].name, "主订阅");
        EXPECT_TRUE(wire.installs[0].home);
        // The old link comes from the list as it stood before the reset and tells the install
        // which source to replace.
        EXPECT_EQ(wire.installs[0].replaced, std::string(kFirstLink));
    }
}

// Id 3 is banned, yet the expected errors come from the second reply: a reset is not stopped by
// the ban as a switch is. A null or numeric link is invalid_response, and in no case is the
// install called.
TEST(KxSubscriptionReset, AnUnreadableNewLinkOrARefusalInstallsNothing) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"code":0,"data":5})", "error invalid_response"},
        {R"({"data":{"subscribe_url":null}})", "error invalid_response"},
        {R"({"code":1,"msg":"重置过于频繁"})", "error 重置过于频繁"},
    };
    for (const auto& [reply, expected] : cases) {
        KxWire wire;
        wire.reply(200, kList);
        wire.reply(200, reply);
        EXPECT_EQ(text_of(kx_subscription_reset(wire.access(), {"r", 3})), expected);
        EXPECT_TRUE(wire.installs.empty());
    }
}

// The table's functions take the raw arguments, with the record under "request". A missing record
// and a bad field each name the command in their error.
TEST(KxCommandTable, ReadsTheRecordFromRequestAndRefusesBadOnes) {
    KxWire wire;
    const auto table = kx_command_table(wire.access());
    EXPECT_EQ(text_of(table.at("kx_session_delete")(json::Json::object())),
              "error command kx_session_delete missing required key request");
    // An order's subscriptionId may be left out but not null. The error uses the camelCase key
    // that the caller sent.
    EXPECT_EQ(text_of(table.at("kx_order_preview")(
                  json::Json{{"request", {{"planId", 1}, {"period", "m"}, {"subscriptionId", nullptr}}}})),
              "error invalid args `request` for command `kx_order_preview`: invalid type for `subscriptionId`: "
              "expected a signed 64-bit integer");
    // Queued only now, because the two calls above fail while reading their arguments and use up
    // no reply. The final check therefore sees exactly one request.
    wire.reply(200, "{}");
    EXPECT_EQ(text_of(table.at("kx_giftcard_redeem")(json::Json{{"request", {{"code", "G"}, {"subscriptionId", 0}}}})),
              "null");
    EXPECT_EQ(wire.sent(), Strings{R"(POST user/giftcard/redeem {"code":"G"})"});
}

}  // namespace
}  // namespace corvent::kxboard
