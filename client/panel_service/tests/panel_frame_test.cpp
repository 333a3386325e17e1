// The request frame: base check, context, request headers, reply reading and the error words.
#include <gtest/gtest.h>

#include "corvent/auth/gateway.hpp"
#include "corvent/panel_service/panel_commands.hpp"
#include "corvent/panel_service/panel_replies.hpp"
#include "panel_fixture.hpp"

namespace corvent::panel {
namespace panel_frame_test_cases {
namespace {

using test::PanelWire;
using test::Scripted;

// One base address as the credentials would deliver it, with the outcome expected from the base
// check.
struct BaseCase {
    std::string name;
    std::string base;
    std::optional<std::string> reached;  // where "user/info" goes; none: "invalid_base_url" and nothing sent
};

class PanelBase : public ::testing::TestWithParam<BaseCase> {};

// The user info command serves as the probe, because its short fixed path makes the joined address
// easy to compare.
TEST_P(PanelBase, OnlyThePanelPathOnTheTwoBuiltInHostsIsUsed) {
    const BaseCase& c = GetParam();
    PanelWire wire;
    wire.set_base(c.base);
    // Queued for the refused bases as well: if the check let one through, the command would meet a
    // good reply and succeed, and the first assertion below would catch it.
    wire.reply(200, R"({"data":{"email":"a@b.test"}})");
    const auto result = service_user_info(wire.access());
    if (!c.reached) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "invalid_base_url");
        // The error word alone would not show when the refusal came; an empty record shows it came
        // before anything was sent.
        EXPECT_TRUE(wire.sent().empty());
        return;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(wire.only_request().url, *c.reached);
}

INSTANTIATE_TEST_SUITE_P(
    Bases, PanelBase,
    ::testing::Values(
        BaseCase{"Primary", "https://primary.test/v1/projects/quendara/api/v1/",
                 "https://primary.test/v1/projects/quendara/api/v1/user/info"},
        BaseCase{"WithoutSlash", "https://primary.test/v1/projects/quendara/api/v1",
                 "https://primary.test/v1/projects/quendara/api/v1/user/info"},
        BaseCase{"PortAndThreeSlashes", "https://PRIMARY.test:8443/v1/projects/quendara/api/v1///",
                 "https://primary.test:8443/v1/projects/quendara/api/v1/user/info"},
        BaseCase{"Backup", "https://backup.test/v1/projects/quendara/api/v1/",
                 "https://backup.test/v1/projects/quendara/api/v1/user/info"},
        BaseCase{"Query", "https://primary.test/v1/projects/quendara/api/v1/?x=1", std::nullopt},
        BaseCase{"EmptyQuery", "https://primary.test/v1/projects/quendara/api/v1/?", std::nullopt},
        BaseCase{"Fragment", "https://primary.test/v1/projects/quendara/api/v1/#top", std::nullopt},
        BaseCase{"User", "https://me@primary.test/v1/projects/quendara/api/v1/", std::nullopt},
        BaseCase{"Password", "https://:pw@primary.test/v1/projects/quendara/api/v1/", std::nullopt},
        BaseCase{"ExtraSegment", "https://primary.test/v1/projects/quendara/api/v1/user/", std::nullopt},
        BaseCase{"OtherBrand", "https://primary.test/v1/projects/other/api/v1/", std::nullopt},
        BaseCase{"PathCase", "https://primary.test/v1/projects/Quendara/api/v1/", std::nullopt},
        BaseCase{"Http", "http://primary.test/v1/projects/quendara/api/v1/", std::nullopt},
        BaseCase{"OtherHost", "https://elsewhere.test/v1/projects/quendara/api/v1/", std::nullopt},
        BaseCase{"HostSuffix", "https://evil.primary.test/v1/projects/quendara/api/v1/", std::nullopt},
        BaseCase{"NoUrl", "primary.test/v1/projects/quendara/api/v1/", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// The options exist only after a command has run, since the client is made on the way to the first
// request. The command must therefore succeed before they are looked at.
TEST(PanelContext, TheClientHasTheFramesSettings) {
    PanelWire wire;
    wire.reply(200, R"({"data":{}})");
    ASSERT_TRUE(service_user_info(wire.access()).has_value());
    const auto& options = wire.client_options();
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->user_agent, "quendara Windows/1.0.4 Build 9");
    EXPECT_EQ(options->total_timeout, std::chrono::seconds(15));
    // Neither a redirect rule nor a proxy is set. The status table further down expects a 302 to
    // end as "redirect_rejected".
    EXPECT_FALSE(options->redirect_rule);
    EXPECT_FALSE(options->proxy.has_value());
}

// Covers an empty value, a carriage return and line feed that would start a second header line,
// and the delete character 0x7F, which is a control character although it lies above the printable
// range. A fresh wire for each value keeps the check on sent requests independent.
TEST(PanelContext, AccessValuesThatCannotBeAHeaderAreRefused) {
    for (const std::string& value : std::vector<std::string>{std::string(), std::string("Bearer a\r\nX-Evil: 1"), std::string("a\x7f")}) {
        PanelWire wire;
        wire.set_authorization(value);
        const auto result = service_user_info(wire.access());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "invalid_authorization");
        EXPECT_TRUE(wire.sent().empty());
    }
}

TEST(PanelContext, AClientThatCannotBeMadeIsClientSetup) {
    PanelWire wire;
    // Replaces the callback the fixture installed, so the scripted transport is never handed out
    // here.
    wire.access().route.make_client = [](http::ClientOptions)
        -> std::expected<std::shared_ptr<http::HttpTransport>, http::HttpError> {
        return std::unexpected(http::HttpError::other(false, "no curl"));
    };
    // The caller gets the fixed word; the transport's own text, "no curl", does not come through.
    EXPECT_EQ(service_plans(wire.access()).error(), "client_setup");
}

// The arguments are deliberately poor ones: id 0, a trade number with a leading space, id -1.
// Getting "auth_rejected" instead of a complaint about the input shows that the credentials are
// asked for first.
TEST(PanelContext, ASignedOutUserGetsTheCredentialTextBeforeAnyCheck) {
    PanelWire wire;
    wire.sign_out();
    EXPECT_EQ(service_ticket_close(wire.access(), {0}).error(), "auth_rejected");
    EXPECT_EQ(service_order_status(wire.access(), " bad").error(), "auth_rejected");
    EXPECT_EQ(service_ticket_detail(wire.access(), {-1}).error(), "auth_rejected");
    // A second word shows that the credential text is passed on as it stands and not mapped to one
    // fixed word.
    wire.sign_out("storage");
    EXPECT_EQ(service_notices(wire.access()).error(), "storage");
    EXPECT_TRUE(wire.sent().empty());
}

TEST(PanelRequest, CarriesTheAccessValueWholeAndAsksForJson) {
    PanelWire wire;
    // A bare JSON true, without a "data" object around it, is enough for this command to succeed.
    wire.reply(200, "true");
    ASSERT_TRUE(service_ticket_close(wire.access(), {5}).has_value());
    const auto request = wire.only_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "https://primary.test/v1/projects/quendara/api/v1/user/ticket/close");
    // The stored value already begins with "Bearer ", so this also shows that the frame adds no
    // prefix of its own.
    EXPECT_EQ(test::header(request, "Authorization"), test::kAuthorization);
    EXPECT_EQ(test::header(request, "Accept"), "application/json");
    EXPECT_EQ(test::header(request, "Content-Type"), "application/json");
    EXPECT_EQ(request.body, R"({"id":5})");
    // The size limit travels with the request, which lets the transport apply it while reading.
    EXPECT_EQ(request.body_limit, kPanelReplyLimit);
}

// Generating an invite is a GET even though it creates something and its path ends in "save", so a
// change to the method would show up here.
TEST(PanelRequest, AGetCarriesNoBodyAndNoContentType) {
    PanelWire wire;
    wire.reply(200, "1");
    ASSERT_TRUE(service_invite_generate(wire.access()).has_value());
    const auto request = wire.only_request();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, "https://primary.test/v1/projects/quendara/api/v1/user/invite/save");
    EXPECT_EQ(test::header(request, "Content-Type"), "<none>");
    EXPECT_TRUE(request.body.empty());
}

struct StatusCase {
    std::string name;
    std::uint16_t status;
    std::string body;
    // Either a fixed code word, "http_status:" with the number, or the server's own sentence after
    // trimming.
    std::string word;
};

class ErrorStatus : public ::testing::TestWithParam<StatusCase> {};

// Some Chinese phrases decide the word ahead of the general rule for the status. The wrong old
// password phrase gives "wrong_password" at 400, 422 and 500 alike, and the open ticket phrase
// gives "open_ticket_exists" at 400 and 409. A 403 becomes "auth_rejected" only when its text
// speaks of an expired login, in either of two spellings; otherwise it stays "permission_denied".
TEST_P(ErrorStatus, BecomesItsCodeWord) {
    const StatusCase& c = GetParam();
    PanelWire wire;
    wire.reply(c.status, c.body);
    EXPECT_EQ(service_plans(wire.access()).error(), c.word);
}

// A server sentence is shown for 400 and 500 but not for 502, where a Chinese message still gives
// "http_status:502"; 422 likewise keeps its own word. The fallback from "message" to "msg" happens
// before trimming: "" falls through to "msg", while "   " is taken as the message, trims to
// nothing and leaves "http_status:500". Text that may not be displayed, or a body that is not
// JSON, also ends as the plain status and not as a parse error.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ErrorStatus,
    ::testing::Values(
        StatusCase{"Found", 302, R"({"message":"登录已过期"})", "redirect_rejected"},
        StatusCase{"Unauthorised", 401, R"({"message":"随便"})", "auth_rejected"},
        StatusCase{"ExpiredLogin", 403, R"({"message":"登录已过期，请重新登录"})", "auth_rejected"},
        StatusCase{"ExpiredLoginOtherSpelling", 403, R"({"message":"未登录或登陆已过期"})", "auth_rejected"},
        StatusCase{"ForbiddenEnglish", 403, R"({"message":"token expired"})", "permission_denied"},
        StatusCase{"ForbiddenNoJson", 403, "<html>nope</html>", "permission_denied"},
        StatusCase{"OpenTicket400", 400, R"({"message":"存在未关闭的工单，请先关闭"})", "open_ticket_exists"},
        StatusCase{"OpenTicket409", 409, R"({"message":"存在未关闭的工单"})", "open_ticket_exists"},
        StatusCase{"Conflict409English", 409, R"({"message":"conflict"})", "http_status:409"},
        StatusCase{"OldPassword400", 400, R"({"message":"旧密码有误"})", "wrong_password"},
        StatusCase{"OldPassword422", 422, R"({"message":"旧密码有误"})", "wrong_password"},
        StatusCase{"OldPassword500", 500, R"({"message":"旧密码有误"})", "wrong_password"},
        StatusCase{"Validation", 422, R"({"message":"参数错误"})", "validation_rejected"},
        StatusCase{"RateLimited", 429, "{}", "rate_limited"},
        StatusCase{"BadGateway", 502, R"({"message":"网关错误"})", "http_status:502"},
        StatusCase{"NotFound", 404, "", "http_status:404"},
        StatusCase{"ServerSentence", 500, R"({"message":"  余额不足  "})", "余额不足"},
        StatusCase{"BadRequestSentence", 400, R"({"message":"优惠券已过期"})", "优惠券已过期"},
        StatusCase{"MsgWhenMessageEmpty", 500, R"({"message":"","msg":" 服务繁忙 "})", "服务繁忙"},
        StatusCase{"BlankMessageHidesMsg", 500, R"({"message":"   ","msg":"服务繁忙"})", "http_status:500"},
        StatusCase{"EnglishSentence", 500, R"({"message":"internal error"})", "http_status:500"},
        StatusCase{"SentenceWithAddress", 500, R"({"message":"请访问 https://x.test"})", "http_status:500"},
        StatusCase{"SentenceWithMarkup", 500, R"({"message":"<b>错误</b>"})", "http_status:500"},
        StatusCase{"NoMessage400", 400, "{}", "http_status:400"},
        StatusCase{"NotJson500", 500, "oops", "http_status:500"}),
    [](const auto& info) { return info.param.name; });

struct MessageCase {
    std::string name;
    std::string text;
    // The text after trimming, or none when it must not be displayed.
    std::optional<std::string> shown;
};

class ServerMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ServerMessage, OnlyShortChineseSentencesPass) {
    EXPECT_EQ(displayable_server_message(GetParam().text), GetParam().shown);
}

// Builds long texts from a unit that may take several bytes: 80 times "中" is 240 bytes in UTF-8,
// so the pair of cases at 80 and 81 shows that the limit counts characters, not bytes.
std::string repeated(std::string_view unit, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text.append(unit);
    return text;
}

// One ideograph is enough, so mixed text with Latin letters and digits passes, while Cyrillic
// alone does not. The ideographic space U+3000 is trimmed like ordinary white space. U+9FA6 lies
// just past U+9FA5, the last character accepted as an ideograph. Control characters, including the
// C1 range, refuse the whole text instead of being removed, and so do a backquote, an angle
// bracket, and an address with a scheme other than http.
INSTANTIATE_TEST_SUITE_P(
    Texts, ServerMessage,
    ::testing::Values(
        MessageCase{"Trimmed", "\u3000 订单不存在\n", "订单不存在"},
        MessageCase{"Mixed", "Coupon 无效 (code 12)", "Coupon 无效 (code 12)"},
        MessageCase{"Eighty", repeated("中", 80), repeated("中", 80)},
        MessageCase{"EightyOne", repeated("中", 81), std::nullopt},
        MessageCase{"Empty", "   ", std::nullopt},
        MessageCase{"NoIdeograph", "ошибка", std::nullopt},
        MessageCase{"OutsideTheRange", "\u9FA6", std::nullopt},
        MessageCase{"Control", "错误\u0007", std::nullopt},
        MessageCase{"C1Control", "错误\u0085x", std::nullopt},
        MessageCase{"Backquote", "错误`x`", std::nullopt},
        MessageCase{"Greater", "错误 > 1", std::nullopt},
        MessageCase{"Scheme", "见 ftp://x", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(PanelReply, TwoMebibytesAreReadAndOneByteMoreIsRefused) {
    // The two quotes count towards the limit. Two mebibytes are 2,097,152 bytes, so the string
    // holds 2,097,150 letters and the body fills the limit exactly.
    std::string body = "\"" + std::string(kPanelReplyLimit - 2, 'a') + "\"";
    PanelWire wire;
    wire.reply(200, body);
    // A closing space keeps the body valid JSON, so only its size can cause the refusal.
    wire.reply(200, body + " ");
    // One context serves both requests, and the replies are used in the order they were queued.
    auto context = panel_context(wire.access());
    ASSERT_TRUE(context.has_value());
    const auto read = panel_get(*context, "user/plan/fetch", {});
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->get_ref<const std::string&>().size(), kPanelReplyLimit - 2);
    EXPECT_EQ(panel_get(*context, "user/plan/fetch", {}).error(), PanelError::of(PanelError::Kind::ResponseTooLarge));
}

TEST(PanelReply, SuccessBodiesMustBeJson) {
    // The repeated key matters: many parsers accept it and keep one of the values, but here it
    // makes the reply invalid, just as an empty body does.
    for (const std::string& body : std::vector<std::string>{"", "not json", R"({"a":1,"a":2})"}) {
        PanelWire wire;
        wire.reply(200, body);
        EXPECT_EQ(service_plans(wire.access()).error(), "invalid_response") << body;
    }
}

// The three failures are used up in the order they were pushed, one for each command. Refused
// connections and TLS failures share the word "network", and the detail texts are dropped.
TEST(PanelSend, TimeOutsAndOtherFailuresAreToldApart) {
    PanelWire wire;
    wire.wire().push(Scripted::fail(http::HttpError::timeout(true, "slow")));
    wire.wire().push(Scripted::fail(http::HttpError::connect("refused")));
    wire.wire().push(Scripted::fail(http::HttpError::tls("bad certificate")));
    EXPECT_EQ(service_plans(wire.access()).error(), "timeout");
    EXPECT_EQ(service_plans(wire.access()).error(), "network");
    EXPECT_EQ(service_plans(wire.access()).error(), "network");
}

TEST(PanelSend, ANeverEndingReplyEndsAtTheTimeLimitAsTimeout) {
    PanelWire wire;
    // The status and body are good, so time is the only reason to fail: the reply takes 20 seconds
    // while the client options allow 15 in total.
    wire.wire().push(Scripted::reply(200, "[]").taking(std::chrono::seconds(20)));
    EXPECT_EQ(service_plans(wire.access()).error(), "timeout");
    // The request was recorded although its reply never arrived in time, so the limit it carried
    // can still be read.
    EXPECT_EQ(wire.only_request().timeout, kPanelTimeout);
}

// A status and a field name follow their word after a colon, but a server message stands alone
// without a prefix. A caller therefore sees the sentence itself where a code word would otherwise
// be.
TEST(PanelError, CodeWordsOfTheKindsThatCarryAValue) {
    EXPECT_EQ(panel_error_code(PanelError::http_status(418)), "http_status:418");
    EXPECT_EQ(panel_error_code(PanelError::invalid_input("trade_no")), "invalid_input:trade_no");
    EXPECT_EQ(panel_error_code(PanelError::message("余额不足")), "余额不足");
    EXPECT_EQ(PanelError::of(PanelError::Kind::UnsafeCheckoutResponse).display(), "unsafe_checkout_response");
}

}  // namespace
}  // namespace panel_frame_test_cases
}  // namespace corvent::panel
