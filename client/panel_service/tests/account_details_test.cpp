// The lenient readers and the account detail parsers.
#include <gtest/gtest.h>

#include <limits>

#include "corvent/panel_service/account_details.hpp"
#include "corvent/panel_service/panel_commands.hpp"
#include "json_cases.hpp"
#include "panel_fixture.hpp"

namespace corvent::panel {
namespace {

using test::parsed;
using test::written;

// An empty value means that none of the keys held something usable.
struct IntCase {
    std::string object;
    std::optional<std::int64_t> value;
};

// Halves round away from zero, 12.5 to 13 and -12.5 to -13, and numbers beyond 64 signed bits are
// clamped to the nearest end. Strings are read as whole integers with optional sign and outer
// spaces; "1.5" and "0x10" are passed over in favour of the next key, and twenty nines are refused
// instead of clamped.
TEST(ReadInt, ConvertsTheFirstUsableKey) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const std::vector<IntCase> cases{
        {R"({"a":12.5})", 13},       {R"({"a":-12.5})", -13},          {R"({"a":1e300})", kMax},
        {R"({"a":-1e300})", kMin},   {R"({"a":" 42 "})", 42},          {R"({"a":"+42"})", 42},
        {R"({"a":"-7"})", -7},       {R"({"a":"1.5","b":3})", 3},      {R"({"a":"0x10","b":4})", 4},
        {R"({"a":"","b":"-"})", std::nullopt}, {R"({"a":"99999999999999999999"})", std::nullopt},
        {R"({"a":true})", 1},        {R"({"a":false})", 0},            {R"({"a":null,"b":[1],"c":{}})", std::nullopt},
        {R"({"a":18446744073709551615})", kMax}, {R"({"b":5})", 5},    {R"([1])", std::nullopt},
    };
    // The same three keys are asked for in each case, so {"b":5} also shows that a missing first
    // key is skipped.
    for (const auto& c : cases) EXPECT_EQ(read_int(parsed(c.object), {"a", "b", "c"}), c.value) << c.object;
}

// Null, booleans and arrays are passed over. When no key is left the result is an empty string, so
// a caller cannot tell that from an empty text in the reply.
TEST(ReadText, TakesStringsUnchangedAndNumbersAsJsonText) {
    EXPECT_EQ(read_text(parsed(R"({"a":null,"b":" x "})"), {"a", "b"}), " x ");
    EXPECT_EQ(read_text(parsed(R"({"a":7})"), {"a"}), "7");
    EXPECT_EQ(read_text(parsed(R"({"a":true,"b":[]})"), {"a", "b"}), "");
}

// 1.0 is passed over, so "b" decides. The string "no" does count as an answer, namely false, and
// the true under "b" is not reached.
TEST(ReadFlag, PassesOverNumbersThatAreNotIntegers) {
    EXPECT_TRUE(read_flag(parsed(R"({"a":1.0,"b":true})"), {"a", "b"}));
    EXPECT_FALSE(read_flag(parsed(R"({"a":"no","b":true})"), {"a", "b"}));
}

// Two kinds of failure differ here. Text that is no plain decimal, such as " 12" with its space or
// "0x10", moves on to the next key. Text that reads as infinite or not a number ends the search
// with nothing, although "b" holds a good 3. read_int, in contrast, accepts outer spaces.
TEST(ReadNumber, ParsesWholeDecimalStringsAndRefusesInfinity) {
    EXPECT_EQ(read_number(parsed(R"({"a":"12.5e1"})"), {"a"}), 125.0);
    EXPECT_EQ(read_number(parsed(R"({"a":" 12","b":"3"})"), {"a", "b"}), 3.0);
    EXPECT_EQ(read_number(parsed(R"({"a":"0x10","b":".5"})"), {"a", "b"}), 0.5);
    EXPECT_EQ(read_number(parsed(R"({"a":"inf","b":3})"), {"a", "b"}), std::nullopt);
    EXPECT_EQ(read_number(parsed(R"({"a":"NaN","b":3})"), {"a", "b"}), std::nullopt);
    EXPECT_EQ(read_number(parsed(R"({"a":"1e999","b":3})"), {"a", "b"}), std::nullopt);
    EXPECT_EQ(read_number(parsed(R"({"a":true})"), {"a"}), std::nullopt);
}

TEST(FindListDeep, SearchesAsDeepAsTheReplyIsNested) {
    const json::Json reply = parsed(R"({"data":{"x":1,"list":{"records":[{"id":1}]}}})");
    // Kept in a variable because the returned pointer leads into it and is dereferenced below; the
    // calls on temporaries only compare the pointer with null.
    const json::Json* list = find_list_deep(reply);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->size(), 1u);
    EXPECT_EQ(find_list_deep(parsed(R"({"data":{"total":1}})")), nullptr);
    // The traffic search has its own set of keys: it takes an array under "records" but not one
    // under "tickets".
    EXPECT_NE(find_traffic_list(parsed(R"({"records":[]})")), nullptr);
    EXPECT_EQ(find_traffic_list(parsed(R"({"tickets":[]})")), nullptr);
}

// The result is compared as exact compact JSON, so member order and nulls are part of what is
// checked. "<refused>" stands for a parser that returned nothing.
struct ParseCase {
    std::string name;
    std::function<std::optional<json::Json>(const json::Json&)> parse;
    std::string reply;
    std::string result;
};

// In the ticket cases the messages lie under replies, data and list, and the string among them is
// dropped. A message with is_me true is not from staff; is_me null and admin 1 both give staff. A
// blank subject is replaced by a default title, while " a b " keeps its spaces.
class DetailParsers : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DetailParsers, Read) { EXPECT_EQ(written(GetParam().parse(parsed(GetParam().reply))), GetParam().result); }

// Takes elements already joined by commas and puts them under "data". The times in these cases
// show the unit rule: 10000000000 stays as it is, while 10000000001000 is divided by 1000 to
// 10000000001. Entries come out latest first, and those with equal times keep their order.
std::string traffic_of(const std::string& elements) { return R"({"data":[)" + elements + "]}"; }

// A negative balance becomes 0, yet plan_id -1 and a negative get_amount are kept. An expired_at
// of 0 becomes null. For a subscription, null data gives a record of defaults but an array is
// refused; reset_day 31 is kept and 32 becomes null. Traffic of 1e20 bytes is capped at
// 9007199254740991. A rate of 1000 passes, while 1000.5 and 0 become null. Control characters are
// removed from node names, and a name with nothing left becomes null. Traffic entries without a
// usable time are dropped one by one, but a reply without a list is refused.
INSTANTIATE_TEST_SUITE_P(
    Replies, DetailParsers,
    ::testing::Values(
        ParseCase{"UserInfo", parse_user_info,
                  R"({"data":{"email":"a@b.test","balance":-5,"commission_balance":"12","plan_id":-1,)"
                  R"("expired_at":0,"transfer_enable":100,"remind_expire":"TRUE","remind_traffic":0}})",
                  R"({"email":"a@b.test","balance":0,"commissionBalance":12,"planId":-1,"expiredAt":null,)"
                  R"("transferEnable":100,"remindExpire":true,"remindTraffic":false})"},
        ParseCase{"UserInfoNotObject", parse_user_info, R"({"data":[]})", "<refused>"},
        ParseCase{"SubscribeNull", parse_subscribe_detail, R"({"data":null})",
                  R"({"planId":0,"planName":"","expiredAt":null,"transferEnable":0,"upload":0,"download":0,)"
                  R"("resetDay":null})"},
        ParseCase{"SubscribeArray", parse_subscribe_detail, R"({"data":[]})", "<refused>"},
        ParseCase{"Subscribe", parse_subscribe_detail,
                  R"({"data":{"plan_id":2,"plan":{"name":7},"expired_at":1700000000,"u":-3,"d":"9","reset_day":31}})",
                  R"({"planId":2,"planName":"7","expiredAt":1700000000,"transferEnable":0,"upload":0,"download":9,)"
                  R"("resetDay":31})"},
        ParseCase{"SubscribeResetDay32", parse_subscribe_detail, R"({"data":{"reset_day":32}})",
                  R"({"planId":0,"planName":"","expiredAt":null,"transferEnable":0,"upload":0,"download":0,)"
                  R"("resetDay":null})"},
        ParseCase{"TrafficMillisecondsAndOrder", parse_traffic_logs,
                  traffic_of(R"({"record_at":5},{"recordAt":9000000000000,"u":1},{"time":"7","d":1e20})"),
                  R"([{"recordAt":9000000000,"uploadBytes":1,"downloadBytes":0,"serverRate":null,"nodeName":null},)"
                  R"({"recordAt":7,"uploadBytes":0,"downloadBytes":9007199254740991,"serverRate":null,"nodeName":null},)"
                  R"({"recordAt":5,"uploadBytes":0,"downloadBytes":0,"serverRate":null,"nodeName":null}])"},
        ParseCase{"TrafficMilliseconds", parse_traffic_logs, traffic_of(R"({"time":10000000001000})"),
                  R"([{"recordAt":10000000001,"uploadBytes":0,"downloadBytes":0,"serverRate":null,"nodeName":null}])"},
        ParseCase{"TrafficExactlyTenDigits", parse_traffic_logs, traffic_of(R"({"time":10000000000})"),
                  R"([{"recordAt":10000000000,"uploadBytes":0,"downloadBytes":0,"serverRate":null,"nodeName":null}])"},
        ParseCase{"TrafficDropped", parse_traffic_logs,
                  traffic_of(R"({"time":0},{"time":-4},{"time":253402300800000},{"u":1},"x",{"time":"abc"})"), "[]"},
        ParseCase{"TrafficRateAndNames", parse_traffic_logs,
                  traffic_of(R"({"time":1,"rate":1000,"server_name":"","node":"n"},)"
                             R"({"time":1,"rate":1000.5,"node_name":"\u0001\u0002"},{"time":1,"rate":0,"node":"a\u0007b"})"),
                  R"([{"recordAt":1,"uploadBytes":0,"downloadBytes":0,"serverRate":1000.0,"nodeName":null},)"
                  R"({"recordAt":1,"uploadBytes":0,"downloadBytes":0,"serverRate":null,"nodeName":null},)"
                  R"({"recordAt":1,"uploadBytes":0,"downloadBytes":0,"serverRate":null,"nodeName":"ab"}])"},
        ParseCase{"TrafficNoList", parse_traffic_logs, R"({"data":{"total":0}})", "<refused>"},
        ParseCase{"Commission", parse_commission_records,
                  R"({"data":{"data":[1,{"id":3,"trade_no":"T","order_amount":"100","get_amount":-5,"created_at":2}]}})",
                  R"([{"id":3,"tradeNo":"T","orderAmount":100,"getAmount":-5,"createdAt":2}])"},
        ParseCase{"CommissionNoList", parse_commission_records, R"({"data":{}})", "<refused>"},
        ParseCase{"TicketNested", parse_ticket_detail,
                  R"({"data":{"ticket":{"id":8,"subject":"  ","replies":{"data":{"list":[)"
                  R"({"id":1,"message":"hi","is_me":true},{"id":2,"content":"yo","is_me":null},"skip",)"
                  R"({"id":3,"text":"t","admin":1}]}}}}})",
                  R"({"id":8,"subject":"未命名工单","level":0,"status":0,"createdAt":0,"updatedAt":0,"messages":[)"
                  R"({"id":1,"message":"hi","isStaff":false,"createdAt":0},{"id":2,"message":"yo","isStaff":true,"createdAt":0},)"
                  R"({"id":3,"message":"t","isStaff":true,"createdAt":0}]})"},
        ParseCase{"TicketSubjectSpacesKept", parse_ticket_detail, R"({"data":{"id":1,"title":" a b "}})",
                  R"({"id":1,"subject":" a b ","level":0,"status":0,"createdAt":0,"updatedAt":0,"messages":[]})"},
        ParseCase{"TicketWithoutId", parse_ticket_detail, R"({"data":{"subject":"s"}})", "<refused>"}),
    [](const auto& info) { return info.param.name; });

// The limit is inclusive, and going over it refuses the whole list instead of cutting it. The list
// is passed bare, which shows that the "data" wrapper is optional.
TEST(TrafficLogs, TwentyThousandEntriesAreReadAndOneMoreIsRefused) {
    json::Json list = json::Json::array();
    for (int i = 0; i < 20000; ++i) list.push_back(json::Json{{"time", 1}});
    EXPECT_TRUE(parse_traffic_logs(list).has_value());
    list.push_back(json::Json{{"time", 1}});
    EXPECT_FALSE(parse_traffic_logs(list).has_value());
}

// The cut counts characters, not bytes. Two hundred characters are the 100 letters and then 100 of
// the wide ones at three bytes each, hence the 300 bytes taken from offset 100. A cut at 200 bytes
// would end inside a wide character.
TEST(TrafficLogs, NodeNamesKeepTheirFirstTwoHundredCharacters) {
    const std::string name = std::string(100, 'a') + [] {
        std::string wide;
        for (int i = 0; i < 200; ++i) wide += "节";
        return wide;
    }();
    const auto entries = parse_traffic_logs(json::Json::array({json::Json{{"time", 1}, {"node", name}}}));
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ((*entries)[0]["nodeName"].get<std::string>(), std::string(100, 'a') + name.substr(100, 300));
}

// The two leading elements are no objects and must not use up places: the last kept message, at
// index 499, has id 500. If they counted towards the 500, only 498 messages would remain.
TEST(TicketDetail, KeepsTheFirstFiveHundredMessageObjects) {
    json::Json messages = json::Json::array({"not a message", 7});
    for (int i = 1; i <= 600; ++i) messages.push_back(json::Json{{"id", i}});
    const auto ticket = parse_ticket_detail(json::Json{{"id", 1}, {"messages", messages}});
    ASSERT_TRUE(ticket.has_value());
    EXPECT_EQ((*ticket)["messages"].size(), 500u);
    EXPECT_EQ((*ticket)["messages"][499]["id"], 500);
}

TEST(TicketDetailCommand, ChecksTheIdFirstAndTheAnsweredIdAfter) {
    test::PanelWire wire;
    EXPECT_EQ(service_ticket_detail(wire.access(), {0}).error(), "invalid_input:id");
    // 4294967296 is 2 to the power 32, one more than 32 unsigned bits can hold. Like 0, it is
    // refused before anything is sent.
    EXPECT_EQ(service_ticket_detail(wire.access(), {4294967296}).error(), "invalid_input:id");
    EXPECT_TRUE(wire.sent().empty());
    wire.reply(200, R"({"data":{"id":9}})");
    // The reply parses well, but it answers for ticket 9 when 8 was asked for, so it is refused
    // after the request has gone out.
    EXPECT_EQ(service_ticket_detail(wire.access(), {8}).error(), "invalid_response");
    EXPECT_EQ(wire.only_request().url, std::string(test::kPanelPath) + "user/ticket/fetch?id=8");
}

// No page and page 0 both ask for page 1, and 5000 is lowered to 1000. The page size stays at 20
// throughout.
TEST(CommissionRecords, ThePageIsClampedNeverRefused) {
    const std::vector<std::pair<std::optional<PageRequest>, std::string>> cases{
        {std::nullopt, "1"}, {PageRequest{0}, "1"}, {PageRequest{5}, "5"}, {PageRequest{999}, "999"},
        {PageRequest{5000}, "1000"}};
    for (const auto& [page, current] : cases) {
        // A new wire for each case, so that only_request sees this case's request alone.
        test::PanelWire wire;
        wire.reply(200, R"({"data":[]})");
        ASSERT_TRUE(service_commission_records(wire.access(), page).has_value());
        EXPECT_EQ(wire.only_request().url,
                  std::string(test::kPanelPath) + "user/invite/details?current=" + current + "&page_size=20");
    }
}

TEST(DetailCommands, AskTheirPathsWithoutQuery) {
    const std::vector<std::pair<std::function<PanelResult(const PanelAccess&)>, std::string>> cases{
        {service_user_info, "user/info"},
        {service_subscribe_detail, "user/getSubscribe"},
        {service_traffic_logs, "user/stat/getTrafficLog"},
    };
    for (const auto& [command, path] : cases) {
        test::PanelWire wire;
        // One reply serves all three commands: the first two find an object without their fields
        // and fall back to defaults, while the traffic reader finds the empty list nested inside.
        wire.reply(200, R"({"data":{"data":[]}})");
        ASSERT_TRUE(command(wire.access()).has_value()) << path;
        EXPECT_EQ(wire.only_request().url, std::string(test::kPanelPath) + path);
    }
}

}  // namespace
}  // namespace corvent::panel
