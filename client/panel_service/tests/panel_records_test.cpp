// The typed list records: field kinds, defaults, the array form, all-or-nothing lists and the written form.
#include <gtest/gtest.h>

#include "corvent/panel_service/account_details.hpp"
#include "corvent/panel_service/panel_commands.hpp"
#include "corvent/panel_service/panel_records.hpp"
#include "flag_cases.hpp"
#include "json_cases.hpp"
#include "panel_fixture.hpp"

namespace corvent::panel {
namespace {

using test::parsed;
using test::written;

TEST(FlagReaders, ReadTheSharedTable) {
    for (const auto& c : test::flag_cases()) {
        // Parsed once and given to both readers: lenient_bool takes the value itself, while
        // read_flag takes an object and the keys to look under, hence the wrapping in "k". The
        // table holds a separate expectation for each reader, so a change to one must not be
        // assumed to suit the other.
        const json::Json value = parsed(c.json);
        EXPECT_EQ(lenient_bool(value), c.lenient_bool) << c.json;
        EXPECT_EQ(read_flag(json::Json{{"k", value}}, {"k"}), c.read_flag) << c.json;
    }
}

struct RecordCase {
    std::string name;
    // Points at one of the shared record descriptions; the case does not own it.
    const RecordSpec* spec;
    std::string input;
    std::string output;  // "<refused>" when it does not read
};

class RecordRead : public ::testing::TestWithParam<RecordCase> {};

// Compares the written text, not the parsed values, so a key that is missing, added or moved fails
// the case even when the remaining values are right.
TEST_P(RecordRead, WritesEveryKeyInOrder) {
    const RecordCase& c = GetParam();
    EXPECT_EQ(written(read_record(parsed(c.input), *c.spec)), c.output);
}

// A missing key and a null are different inputs: a notice without "show" is shown, but "show":null
// reads as false. Null becomes "" for a notice title, yet refuses a plan name or an order expiry.
// Keys match with their case, and unknown ones are dropped. An array fills the fields by position:
// [7,"t"] sets id and title and leaves defaults for the rest, while eight elements are too many
// for the seven notice fields. Whole-number fields refuse 12.5, "1250" and even 1e3, although that
// equals 1000.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordRead,
    ::testing::Values(
        RecordCase{"NoticeOnlyId", &kNoticeRecord, R"({"id":4})",
                   R"({"id":4,"title":"","content":"","tags":[],"show":true,"img_url":null,"created_at":0})"},
        RecordCase{"NoticeNullTexts", &kNoticeRecord, R"({"title":null,"content":null,"tags":null,"show":null})",
                   R"({"id":0,"title":"","content":"","tags":[],"show":false,"img_url":null,"created_at":0})"},
        RecordCase{"NoticeMarkupKept", &kNoticeRecord, R"({"content":"<p>维护</p>","Title":"x","extra":1})",
                   R"({"id":0,"title":"","content":"<p>维护</p>","tags":[],"show":true,"img_url":null,"created_at":0})"},
        RecordCase{"NoticeNumberTag", &kNoticeRecord, R"({"tags":["a",1]})", "<refused>"},
        RecordCase{"NoticeByPosition", &kNoticeRecord, R"([7,"t"])",
                   R"({"id":7,"title":"t","content":"","tags":[],"show":true,"img_url":null,"created_at":0})"},
        RecordCase{"NoticeTooManyPositions", &kNoticeRecord, R"([1,"","",[],true,null,0,9])", "<refused>"},
        RecordCase{"NoticeNotARecord", &kNoticeRecord, R"("notice")", "<refused>"},
        RecordCase{"PlanPrices", &kPlanRecord, R"({"id":1,"name":"P","month_price":"12.5","year_price":null})",
                   R"({"id":1,"name":"P","description":null,"content":null,"transfer_enable":0,"speed_limit":null,)"
                   R"("device_limit":null,"month_price":"12.5","quarter_price":null,"half_year_price":null,)"
                   R"("year_price":null,"two_year_price":null,"three_year_price":null,"onetime_price":null,)"
                   R"("reset_price":null,"show":true,"renew":true})"},
        RecordCase{"PlanNullName", &kPlanRecord, R"({"name":null})", "<refused>"},
        RecordCase{"OrderPlanNull", &kOrderRecord, R"({"trade_no":"T","plan":null})",
                   R"({"id":0,"trade_no":"T","total_amount":0,"status":0,"period":"","created_at":0,"expired_at":0,)"
                   R"("plan":null})"},
        RecordCase{"OrderPlanOnlyId", &kOrderRecord, R"({"plan":{"id":3}})",
                   R"({"id":0,"trade_no":"","total_amount":0,"status":0,"period":"","created_at":0,"expired_at":0,)"
                   R"("plan":{"id":3,"name":""}})"},
        RecordCase{"OrderExpiryNull", &kOrderRecord, R"({"expired_at":null})", "<refused>"},
        RecordCase{"OrderAmountFraction", &kOrderRecord, R"({"total_amount":12.5})", "<refused>"},
        RecordCase{"OrderAmountString", &kOrderRecord, R"({"total_amount":"1250"})", "<refused>"},
        RecordCase{"OrderAmountExponent", &kOrderRecord, R"({"total_amount":1e3})", "<refused>"},
        RecordCase{"InviteEmpty", &kInviteSummaryRecord, R"({})", R"({"codes":[],"stat":[]})"},
        RecordCase{"InviteStat", &kInviteSummaryRecord, R"({"codes":[],"stat":[0,0,0]})",
                   R"({"codes":[],"stat":[0,0,0]})"},
        RecordCase{"InviteCodesNull", &kInviteSummaryRecord, R"({"codes":null})", "<refused>"},
        RecordCase{"InviteCodeStatusDefault", &kInviteSummaryRecord, R"({"codes":[{"code":"c"}]})",
                   R"({"codes":[{"id":0,"code":"c","status":false,"pv":0,"created_at":0}],"stat":[]})"},
        RecordCase{"InviteStatFraction", &kInviteSummaryRecord, R"({"stat":[1.5]})", "<refused>"},
        RecordCase{"Coupon", &kCouponRecord, R"({"id":1,"name":"N","code":"C","type":1,"value":500})",
                   R"({"id":1,"name":"N","code":"C","type":1,"value":500,"plan_id":null})"},
        RecordCase{"PaymentMethod", &kPaymentMethodRecord, R"({"id":2,"name":"支付宝","payment":"alipay"})",
                   R"({"id":2,"name":"支付宝","payment":"alipay","icon":null})"},
        RecordCase{"TicketSummaryBadLevel", &kTicketSummaryRecord, R"({"level":"1"})", "<refused>"}),
    [](const auto& info) { return info.param.name; });

// A whole reply body and what the command makes of it, so both the search for the list and the
// reading of its elements are covered.
struct ListCase {
    std::string name;
    std::string reply;
    std::string result;  // JSON, or the failure text
};

class NoticeList : public ::testing::TestWithParam<ListCase> {};

TEST_P(NoticeList, IsReadWholeOrRefused) {
    test::PanelWire wire;
    wire.reply(200, GetParam().reply);
    const auto result = service_notices(wire.access());
    // Success and failure are folded into one text. If writing the result failed, it would become
    // "", which matches none of the expected results.
    EXPECT_EQ(result ? json::dump_compact(*result).value_or("") : result.error(), GetParam().result);
}

// The list may be the body itself, the value of "data", or "items" inside a "data" object. An
// object without a list, such as {"total":3}, is an error and not an empty list. One unreadable
// element refuses everything: the id "2" given as text also costs the caller the good record
// before it.
INSTANTIATE_TEST_SUITE_P(
    Replies, NoticeList,
    ::testing::Values(ListCase{"EmptyData", R"({"data":[]})", "[]"},
                      ListCase{"BareArray", R"([{"id":1}])",
                               R"([{"id":1,"title":"","content":"","tags":[],"show":true,"img_url":null,"created_at":0}])"},
                      ListCase{"CountOnly", R"({"data":{"total":3}})", "invalid_response"},
                      ListCase{"ItemsBesideObjectData", R"({"data":{"meta":{},"items":[{"id":2}]}})",
                               R"([{"id":2,"title":"","content":"","tags":[],"show":true,"img_url":null,"created_at":0}])"},
                      ListCase{"OneBadElement", R"({"data":[{"id":1},{"id":"2"}]})", "invalid_response"},
                      ListCase{"ElementNotARecord", R"({"data":[1]})", "invalid_response"}),
    [](const auto& info) { return info.param.name; });

TEST(ListQueries, AreSpelledAsThePanelWantsThem) {
    // The two paged commands spell the page size differently, "pageSize" for notices and
    // "page_size" for tickets, and ask for 20 and 50 entries. The other three send no query, so
    // the expected target ends with the path.
    const std::vector<std::pair<std::function<PanelResult(const PanelAccess&)>, std::string>> cases{
        {service_notices, "user/notice/fetch?current=1&pageSize=20"},
        {service_tickets, "user/ticket/fetch?current=1&page_size=50"},
        {service_plans, "user/plan/fetch"},
        {service_orders, "user/order/fetch"},
        {service_invite, "user/invite/fetch"},
    };
    for (const auto& [command, target] : cases) {
        test::PanelWire wire;
        // An empty array also suits the invite summary, which is a single record: read by
        // position, it fills no field and leaves the defaults.
        wire.reply(200, R"({"data":[]})");
        ASSERT_TRUE(command(wire.access()).has_value()) << target;
        EXPECT_EQ(wire.only_request().url, std::string(test::kPanelPath) + target);
    }
}

// Here "data" is the record, not a wrapper around a list, so the object with "codes" and "stat" is
// read directly.
TEST(InviteSummary, IsReadFromTheDataItself) {
    test::PanelWire wire;
    wire.reply(200, R"({"data":{"codes":[],"stat":[0,0,0]}})");
    // Used by the second call. A null "codes" does not fall back to an empty list as a missing one
    // does; it refuses the record, and the command reports that as "invalid_response".
    wire.reply(200, R"({"data":{"codes":null}})");
    EXPECT_EQ(json::dump_compact(*service_invite(wire.access())).value(), R"({"codes":[],"stat":[0,0,0]})");
    EXPECT_EQ(service_invite(wire.access()).error(), "invalid_response");
}

}  // namespace
}  // namespace corvent::panel
