// The change and order commands: bodies as the panel wants them, the checkout reduction and the order status.
#include <gtest/gtest.h>

#include "corvent/panel_service/checkout.hpp"
#include "corvent/panel_service/panel_command_table.hpp"
#include "corvent/panel_service/panel_commands.hpp"
#include "corvent/panel_service/panel_replies.hpp"
#include "json_cases.hpp"
#include "panel_fixture.hpp"

namespace corvent::panel {
namespace panel_commands_test_cases {
namespace {

using test::parsed;

// Puts success and failure into one string, so that a table can list either in the same column.
// The "error " prefix keeps an error code apart from a JSON result.
std::string text_of(const PanelResult& result) {
    return result ? json::dump_compact(*result).value_or("<unprintable>") : "error " + result.error();
}

// The body is compared as text and not as JSON, so a change in member order fails the case.
struct BodyCase {
    std::string name;
    std::function<PanelResult(const PanelAccess&)> run;
    std::string target;  // after the panel path
    std::string body;    // "" for none
};

class ChangeCommand : public ::testing::TestWithParam<BodyCase> {};

// Every command in the table gets the same {"data":true} reply and must reduce it to
// {"success":true}; the cases differ only in path and body.
TEST_P(ChangeCommand, SendsItsBodyInTheListedOrder) {
    const BodyCase& c = GetParam();
    test::PanelWire wire;
    wire.reply(200, R"({"data":true})");
    EXPECT_EQ(text_of(c.run(wire.access())), R"({"success":true})");
    const auto request = wire.only_request();
    EXPECT_EQ(request.url, std::string(test::kPanelPath) + c.target);
    EXPECT_EQ(request.body, c.body);
}

// The ticket subject goes out with its outer spaces, since its check trims only for counting,
// while both withdraw fields are sent trimmed, including the wide space U+3000. An absent reminder
// is left out of the body and not sent as null. The transfer amount is the largest that
// check_transfer accepts, and the invite command sends no body at all.
INSTANTIATE_TEST_SUITE_P(
    Commands, ChangeCommand,
    ::testing::Values(
        BodyCase{"TicketCreateKeepsSpaces",
                 [](const PanelAccess& a) { return service_ticket_create(a, {" 无法连接 ", 2, "详情"}); },
                 "user/ticket/save", R"({"subject":" 无法连接 ","level":2,"message":"详情"})"},
        BodyCase{"TicketReply", [](const PanelAccess& a) { return service_ticket_reply(a, {8, "谢谢"}); },
                 "user/ticket/reply", R"({"id":8,"message":"谢谢"})"},
        BodyCase{"TicketClose", [](const PanelAccess& a) { return service_ticket_close(a, {8}); },
                 "user/ticket/close", R"({"id":8})"},
        BodyCase{"Password",
                 [](const PanelAccess& a) {
                     // Both passwords contain spaces, which must reach the body untouched. The new
                     // one has 10 characters, within the 8 to 64 allowed.
                     return service_change_password(a, {secret::SecretText("old pass"), secret::SecretText("new pass 1")});
                 },
                 "user/changePassword", R"({"old_password":"old pass","new_password":"new pass 1"})"},
        BodyCase{"RemindTrafficOnly",
                 [](const PanelAccess& a) { return service_update_reminders(a, {std::nullopt, 0}); }, "user/update",
                 R"({"remind_traffic":0})"},
        BodyCase{"RemindBoth", [](const PanelAccess& a) { return service_update_reminders(a, {1, 0}); },
                 "user/update", R"({"remind_expire":1,"remind_traffic":0})"},
        BodyCase{"TransferLargest",
                 [](const PanelAccess& a) { return service_commission_transfer(a, {2147483647}); }, "user/transfer",
                 R"({"transfer_amount":2147483647})"},
        BodyCase{"WithdrawTrimmed",
                 [](const PanelAccess& a) { return service_commission_withdraw(a, {" USDT ", "\u3000T-addr "}); },
                 "user/ticket/withdraw", R"({"withdraw_method":"USDT","withdraw_account":"T-addr"})"},
        BodyCase{"OrderCancel", [](const PanelAccess& a) { return service_order_cancel(a, {"T2026"}); },
                 "user/order/cancel", R"({"trade_no":"T2026"})"},
        BodyCase{"InviteGenerate", [](const PanelAccess& a) { return service_invite_generate(a); },
                 "user/invite/save", ""}),
    [](const auto& info) { return info.param.name; });

// Shares its suite name with the fixture above; the parameterised cases run under the prefixed
// name Commands/ChangeCommand, so the two do not clash.
TEST(ChangeCommand, RefusedRecordsSendNothing) {
    test::PanelWire wire;
    EXPECT_EQ(service_ticket_close(wire.access(), {0}).error(), "invalid_input:id");
    // Both the id and the message are bad here; the id is checked first and is the one reported.
    EXPECT_EQ(service_ticket_reply(wire.access(), {0, ""}).error(), "invalid_input:id");
    EXPECT_EQ(service_update_reminders(wire.access(), {}).error(), "invalid_input:reminder");
    EXPECT_EQ(service_commission_transfer(wire.access(), {-1}).error(), "invalid_input:transfer_amount");
    // The password has 9 characters and passes both length checks, so the comparison of the two is
    // what refuses it.
    EXPECT_EQ(service_change_password(wire.access(), {secret::SecretText("password1"), secret::SecretText("password1")})
                  .error(),
              "invalid_input:same_password");
    // Placed after all five calls, so it covers each of them: a refused record must not reach the
    // wire.
    EXPECT_TRUE(wire.sent().empty());
}

// True and the integer 1 are accepted, bare or under "data". Near misses are refused: the string
// "1", the float 1.0, the integer 2, and an object that carries its true under another key.
TEST(ExpectSuccess, OnlyTrueAndOneSucceed) {
    for (const std::string& ok : std::vector<std::string>{"true", "1", R"({"data":true})", R"({"data":1})"}) {
        EXPECT_TRUE(expect_success(parsed(ok)).has_value()) << ok;
    }
    for (const std::string& no : std::vector<std::string>{R"({"data":"1"})", R"({"data":1.0})", R"({"data":false})", R"({"data":null})",
                                 R"({"ok":true})", "0", "2", R"("true")"}) {
        EXPECT_EQ(expect_success(parsed(no)).error(), PanelError::of(PanelError::Kind::OperationRejected)) << no;
    }
}

// The trade number may be the data itself or a trade_no member. One that is text but breaks
// check_trade_no, as " T" does with its space, is reported as invalid input, while a number in its
// place makes the whole response invalid.
TEST(ParseOrderCreated, WantsACheckedTradeNumber) {
    EXPECT_EQ(json::dump_compact(*parse_order_created(parsed(R"({"data":"T-1"})"))).value(), R"({"trade_no":"T-1"})");
    EXPECT_EQ(parse_order_created(parsed(R"({"trade_no":" T"})")).error(), PanelError::invalid_input("trade_no"));
    EXPECT_EQ(parse_order_created(parsed(R"({"data":{"trade_no":5}})")).error(), PanelError::of(PanelError::Kind::InvalidResponse));
}

// "data" is present but holds an object without a list, so the search moves on. "items" is taken
// before "list", and an array under "rows" is not found at all.
TEST(FindList, PassesOverMembersThatAreNoArrays) {
    const json::Json value = parsed(R"({"data":{"x":1},"items":[1],"list":[2]})");
    EXPECT_EQ(*find_list(value), parsed("[1]"));
    EXPECT_EQ(find_list(parsed(R"({"rows":[]})")), nullptr);
}

// Only a code that is an integer within 64 signed bits can refuse. The text "1", the float 1.0 and
// 9223372036854775808, one above the largest such value, all let the data through, as does a reply
// that is no object. On a refusal the Chinese message is shown trimmed, while the English one and
// a missing one give the general operation_rejected.
TEST(KxEnvelope, ANonZeroIntegerCodeIsARefusal) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"code":0,"data":5})", "5"},
        {R"({"code":1,"msg":" 余额不足 "})", "error 余额不足"},
        {R"({"code":-3,"msg":"insufficient balance"})", "error operation_rejected"},
        {R"({"code":2})", "error operation_rejected"},
        {R"({"code":"1","data":5})", "5"},
        {R"({"code":1.0,"data":5})", "5"},
        {R"({"code":9223372036854775808,"data":5})", "5"},
        {R"([1,2])", "[1,2]"},
    };
    for (const auto& [reply, result] : cases) {
        const auto value = unwrap_kx_envelope(parsed(reply));
        EXPECT_EQ(value ? json::dump_compact(*value).value() : "error " + panel_error_code(value.error()), result)
            << reply;
    }
}

TEST(KxRequest, SendsTheMethodAndBodyThenReadsTheEnvelope) {
    test::PanelWire wire;
    wire.reply(200, R"({"code":0,"data":{"id":4}})");
    auto context = panel_context(wire.access());
    // An assertion and not an expectation, because the context is dereferenced below.
    ASSERT_TRUE(context.has_value());
    // The nested braces make an object with one member, not an array, as the body check at the end
    // confirms.
    const json::Json body{{"name", "家"}};
    const auto value = kx_request(*context, "PUT", "user/subscriptions/4", &body);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, parsed(R"({"id":4})"));
    const auto request = wire.only_request();
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.url, std::string(test::kPanelPath) + "user/subscriptions/4");
    EXPECT_EQ(request.body, R"({"name":"家"})");
}

// The reply is the parsed panel answer, with or without a "data" wrapper; the result is compact
// JSON, or an error code after "error ".
struct CheckoutCase {
    std::string name;
    std::string reply;
    std::string result;
};

// Type -1 means paid, 0 a QR text and 1 a redirect. Another integer, such as 2, is an unsafe
// response, while a type that is missing or is text makes the response invalid.
class Checkout : public ::testing::TestWithParam<CheckoutCase> {};

// Two refusals are kept apart: invalid_response for a reply of the wrong shape, and
// unsafe_checkout_response for one that is well formed but whose content is not accepted.
TEST_P(Checkout, ReducesTheReplyToASafeOutcome) {
    const auto result = parse_checkout(parsed(GetParam().reply));
    EXPECT_EQ(result ? json::dump_compact(*result).value() : "error " + panel_error_code(result.error()),
              GetParam().result);
}

// Adds a space on each side of the text, so 1024 bytes arrive as 1026. That this passes shows that
// the limit applies after trimming.
std::string qr(std::size_t bytes) { return R"({"type":0,"data":" )" + std::string(bytes, 'q') + R"( "})"; }

INSTANTIATE_TEST_SUITE_P(
    Replies, Checkout,
    ::testing::Values(
        CheckoutCase{"Paid", R"({"type":-1,"data":true})", R"({"status":"paid","redirect_url":null})"},
        CheckoutCase{"NestedQrTrimmed", R"({"data":{"type":0,"data":"  weixin://pay?x=1  "}})",
                     R"({"status":"qr","redirect_url":null,"qr_content":"weixin://pay?x=1"})"},
        CheckoutCase{"Redirect", R"({"type":1,"data":"https://pay.test/c?id=1"})",
                     R"({"status":"redirect","redirect_url":"https://pay.test/c?id=1"})"},
        CheckoutCase{"UrlWinsOverData", R"({"type":1,"url":"https://a.test/","data":"https://b.test/"})",
                     R"({"status":"redirect","redirect_url":"https://a.test/"})"},
        CheckoutCase{"UpperCaseSchemeKeptAsReceived", R"({"type":1,"url":"HTTPS://Pay.Test/x"})",
                     R"({"status":"redirect","redirect_url":"HTTPS://Pay.Test/x"})"},
        CheckoutCase{"EmptyUrlStillWins", R"({"type":1,"url":"","data":"https://b.test/"})",
                     "error unsafe_checkout_response"},
        CheckoutCase{"UserName", R"({"type":1,"url":"https://u@pay.test/"})", "error unsafe_checkout_response"},
        CheckoutCase{"PasswordOnly", R"({"type":1,"url":"https://:p@pay.test/"})", "error unsafe_checkout_response"},
        CheckoutCase{"Http", R"({"type":1,"url":"http://pay.test/"})", "error unsafe_checkout_response"},
        CheckoutCase{"DataNumber", R"({"type":1,"data":5})", "error invalid_response"},
        CheckoutCase{"NullsAbsent", R"({"type":1,"url":null,"data":null})", "error invalid_response"},
        CheckoutCase{"UrlNotText", R"({"type":1,"url":5})", "error invalid_response"},
        CheckoutCase{"TypeTwo", R"({"type":2,"data":"x"})", "error unsafe_checkout_response"},
        CheckoutCase{"TypeText", R"({"type":"1","data":"https://pay.test/"})", "error invalid_response"},
        CheckoutCase{"TypeMissing", R"({"data":{"url":"https://pay.test/"}})", "error invalid_response"},
        CheckoutCase{"Positional", R"({"data":[1,"https://pay.test/"]})",
                     R"({"status":"redirect","redirect_url":"https://pay.test/"})"},
        CheckoutCase{"PositionalTooLong", R"({"data":[1,"x","https://pay.test/",4]})", "error invalid_response"},
        CheckoutCase{"Qr1024", qr(1024), R"({"status":"qr","redirect_url":null,"qr_content":")" + std::string(1024, 'q') + R"("})"},
        CheckoutCase{"Qr1025", qr(1025), "error unsafe_checkout_response"},
        CheckoutCase{"QrBlank", R"({"type":0,"data":"   "})", "error unsafe_checkout_response"},
        CheckoutCase{"QrMarkup", R"({"type":0,"data":"<form>"})", "error unsafe_checkout_response"}),
    [](const auto& info) { return info.param.name; });

TEST(OrderSave, SendsTheCouponOnlyWhenGivenAndChecksTheTradeNumber) {
    test::PanelWire wire;
    // The replies are queued and used up in this order, one for each of the first three orders.
    wire.reply(200, R"({"data":"T-1"})");
    wire.reply(200, R"({"data":{"trade_no":"T 2"}})");
    wire.reply(200, R"({"data":{"trade_no":12}})");
    EXPECT_EQ(text_of(service_order_save(wire.access(), {3, "month_price", std::nullopt})), R"({"trade_no":"T-1"})");
    // The order itself is valid and is sent; the error comes from the answered "T 2", whose space
    // breaks the trade number rule. The next reply holds a number instead of text and is an
    // invalid response.
    EXPECT_EQ(service_order_save(wire.access(), {3, "year_price", "SAVE10"}).error(), "invalid_input:trade_no");
    EXPECT_EQ(service_order_save(wire.access(), {3, "year_price", std::nullopt}).error(), "invalid_response");
    const auto sent = wire.sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].body, R"({"plan_id":3,"period":"month_price"})");
    EXPECT_EQ(sent[1].body, R"({"plan_id":3,"period":"year_price","coupon_code":"SAVE10"})");
    EXPECT_EQ(service_order_save(wire.access(), {3, "month price", std::nullopt}).error(), "invalid_input:period");
    // An empty coupon is not the same as none: it is checked and refused, whereas nullopt leaves
    // the member out.
    EXPECT_EQ(service_order_save(wire.access(), {3, "month_price", ""}).error(), "invalid_input:coupon_code");
    // Still three, so neither of the last two orders was sent.
    EXPECT_EQ(wire.sent().size(), 3u);
}

TEST(CouponAndMethods, AreReadAsStrictRecords) {
    test::PanelWire wire;
    wire.reply(200, R"({"data":{"id":1,"name":"N","code":"C","type":1,"value":10,"plan_id":3}})");
    wire.reply(200, R"({"data":[{"id":1,"name":"卡","payment":"card"}]})");
    // Here the id is text. The lenient readers would convert it, but this record is read strictly
    // and refused.
    wire.reply(200, R"({"data":{"id":"1"}})");
    wire.reply(200, R"({"data":{"count":1}})");
    EXPECT_EQ(text_of(service_coupon_check(wire.access(), {"C", 3})),
              R"({"id":1,"name":"N","code":"C","type":1,"value":10,"plan_id":3})");
    // The reply has no icon, and the result names it as null, so the reader of the result finds
    // the member either way.
    EXPECT_EQ(text_of(service_payment_methods(wire.access())),
              R"([{"id":1,"name":"卡","payment":"card","icon":null}])");
    EXPECT_EQ(service_coupon_check(wire.access(), {"C", std::nullopt}).error(), "invalid_response");
    // The data is an object without a list of methods, which is refused and not taken as an empty
    // list.
    EXPECT_EQ(service_payment_methods(wire.access()).error(), "invalid_response");
    const auto sent = wire.sent();
    EXPECT_EQ(sent[0].body, R"({"code":"C","plan_id":3})");
    EXPECT_EQ(sent[1].url, std::string(test::kPanelPath) + "user/order/getPaymentMethod");
    // Without a plan the member is left out of the body instead of being sent as null.
    EXPECT_EQ(sent[2].body, R"({"code":"C"})");
}

TEST(OrderCheckout, SendsTradeNumberAndMethod) {
    test::PanelWire wire;
    wire.reply(200, R"({"type":1,"data":"https://pay.test/p"})");
    EXPECT_EQ(text_of(service_order_checkout(wire.access(), {"T-1", 2})),
              R"({"status":"redirect","redirect_url":"https://pay.test/p"})");
    EXPECT_EQ(wire.only_request().body, R"({"trade_no":"T-1","method":2})");
    // Comes after only_request, which expects a single request; the method 0 is refused before
    // sending.
    EXPECT_EQ(service_order_checkout(wire.access(), {"T-1", 0}).error(), "invalid_input:method");
}

// The status and body are what the wire answers. The result is in the form of text_of, a bare
// number or an error code.
struct StatusCase {
    std::string name;
    std::uint16_t status;
    std::string body;
    std::string result;
};

class OrderStatus : public ::testing::TestWithParam<StatusCase> {};

// The status command does not share the error mapping of read_panel_reply: there a 401 becomes
// AuthRejected and a 302 RedirectRejected, while here both are reported by number.
TEST_P(OrderStatus, HasItsOwnReadPath) {
    test::PanelWire wire;
    wire.reply(GetParam().status, GetParam().body);
    EXPECT_EQ(text_of(service_order_status(wire.access(), "T-1")), GetParam().result);
    EXPECT_EQ(wire.only_request().url, std::string(test::kPanelPath) + "user/order/check?trade_no=T-1");
}

// The status must be an integer within 64 signed bits, bare or under "data"; -1 passes, while "3",
// 3.0 and 9223372036854775808 do not. With an error status the message in the body is ignored and
// only the number is reported. An empty body with status 200 is an invalid response.
INSTANTIATE_TEST_SUITE_P(
    Replies, OrderStatus,
    ::testing::Values(StatusCase{"Data", 200, R"({"data":3})", "3"}, StatusCase{"Bare", 200, "2", "2"},
                      StatusCase{"Negative", 200, R"({"data":-1})", "-1"},
                      StatusCase{"Text", 200, R"({"data":"3"})", "error invalid_response"},
                      StatusCase{"Float", 200, R"({"data":3.0})", "error invalid_response"},
                      StatusCase{"BeyondI64", 200, R"({"data":9223372036854775808})", "error invalid_response"},
                      StatusCase{"NotJson", 200, "", "error invalid_response"},
                      StatusCase{"Unauthorised", 401, R"({"message":"未登录"})", "error http_status:401"},
                      StatusCase{"Forbidden", 403, R"({"message":"登录已过期"})", "error http_status:403"},
                      StatusCase{"Redirect", 302, "", "error http_status:302"}),
    [](const auto& info) { return info.param.name; });

TEST(OrderStatus, ReadsItsBodyUnderTheLimit) {
    // Blanks before a JSON number are allowed, so this body is valid at exactly the limit: the
    // blanks fill all but one byte and "3" takes the last. One more blank leaves the JSON valid,
    // so size alone causes the refusal below.
    const std::string exact = std::string(kPanelReplyLimit - 1, ' ') + "3";
    test::PanelWire wire;
    wire.reply(200, exact);
    wire.reply(200, exact + " ");
    EXPECT_EQ(text_of(service_order_status(wire.access(), "T-1")), "3");
    EXPECT_EQ(service_order_status(wire.access(), "T-1").error(), "response_too_large");
}

TEST(OrderStatus, ChecksTheTradeNumberAfterTheContext) {
    test::PanelWire wire;
    // The leading space is ignored when the length is checked but refused by the character check,
    // and no request goes out.
    EXPECT_EQ(service_order_status(wire.access(), " T-1").error(), "invalid_input:trade_no");
    EXPECT_TRUE(wire.sent().empty());
}

TEST(CommandTable, ReadsRecordsAndRefusesBadOnesBeforeTheCommandRuns) {
    test::PanelWire wire;
    const PanelCommandTable table = panel_command_table(wire.access());
    // The count has to be changed together with the table whenever a command is added or removed.
    EXPECT_EQ(table.size(), 24u);
    EXPECT_EQ(table.at("service_order_save")(parsed(R"({})")).error(),
              "command service_order_save missing required key request");
    // Both spellings of one field are refused even though their values agree. The message wraps
    // the text of the record reader in the names of the argument and the command.
    EXPECT_EQ(table.at("service_order_save")(parsed(R"({"request":{"plan_id":1,"planId":1,"period":"p"}})")).error(),
              "invalid args `request` for command `service_order_save`: duplicate field `plan_id`");
    // Plain arguments are looked up by their camel case name, so the message says tradeNo although
    // the panel's own field is trade_no.
    EXPECT_EQ(table.at("service_order_status")(parsed(R"({})")).error(),
              "command service_order_status missing required key tradeNo");
    // Checked before the first reply is queued: the three bad calls must have failed on their
    // arguments alone.
    EXPECT_TRUE(wire.sent().empty());
    wire.reply(200, R"({"data":[]})");
    // A null request counts as no page given, unlike the required record of service_order_save.
    EXPECT_EQ(text_of(table.at("service_commission_records")(parsed(R"({"request":null})"))), "[]");
    wire.reply(200, R"({"data":true})");
    // The record's id is accepted under the name ticketId here, so the table takes a second name
    // for it.
    EXPECT_EQ(text_of(table.at("service_ticket_close")(parsed(R"({"request":{"ticketId":4}})"))), R"({"success":true})");
}

}  // namespace
}  // namespace panel_commands_test_cases
}  // namespace corvent::panel
