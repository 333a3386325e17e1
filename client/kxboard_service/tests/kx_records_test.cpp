// The argument records (camelCase keys, duplicates, the array form, nulls) and the order, session, preview and
// created-order readers of the second back end.
#include <gtest/gtest.h>

#include "corvent/kxboard_service/kx_orders.hpp"
#include "corvent/kxboard_service/kx_requests.hpp"
#include "json_cases.hpp"

namespace corvent::kxboard {
namespace {

using panel::test::parsed;

// Gives the error text, or "<read>" for a record that was accepted, so a reader that wrongly
// accepts bad input fails the comparison with a clear message.
template <typename Record>
std::string error_of(const RecordRead<Record>& read) {
    return read ? "<read>" : read.error();
}

// The extra plan_id of 9 is ignored as an unknown key and does not override planId.
TEST(KxOrderRequestReader, CamelCaseKeysOnlyWithDefaultsAndNullRules) {
    const auto full = read_kx_order_request(parsed(
        R"({"planId":2,"period":"month_price","couponCode":null,"subscriptionId":5,"immediate":true,"plan_id":9})"));
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->plan_id, 2);
    EXPECT_EQ(full->coupon_code, std::nullopt);
    EXPECT_EQ(full->subscription_id, 5);
    EXPECT_TRUE(full->immediate);

    // With the optional keys left out, subscriptionId becomes 0 and immediate becomes false.
    const auto least = read_kx_order_request(parsed(R"({"planId":2,"period":"m"})"));
    ASSERT_TRUE(least.has_value()) << least.error();
    EXPECT_EQ(least->subscription_id, 0);
    EXPECT_FALSE(least->immediate);

    // The array form goes by position: planId, period, couponCode, subscriptionId, immediate. It
    // has to be complete; [2,"m"] is refused below, although the object form may leave out the
    // last three.
    const auto array = read_kx_order_request(parsed(R"([2,"m","SAVE10",3,false])"));
    ASSERT_TRUE(array.has_value()) << array.error();
    EXPECT_EQ(array->coupon_code, "SAVE10");
    EXPECT_EQ(array->subscription_id, 3);

    // Missing and null differ: subscriptionId and immediate have defaults but refuse null, while
    // couponCode accepts it. These readers are strict where the reply readers are lenient, so 2.0
    // is not an integer here and 1 is not a flag.
    const std::vector<std::pair<std::string, std::string>> refused{
        {R"({"planId":2,"period":"m","subscriptionId":null})", "`subscriptionId`"},
        {R"({"planId":2,"period":"m","immediate":null})", "`immediate`"},
        {R"({"planId":2,"period":"m","immediate":1})", "`immediate`"},
        {R"({"plan_id":2,"period":"m"})", "missing field `planId`"},
        {R"({"planId":2.0,"period":"m"})", "`planId`"},
        {R"({"planId":2,"period":"m","couponCode":5})", "`couponCode`"},
        {R"([2,"m"])", "invalid length"},
    };
    for (const auto& [text, part] : refused) {
        // Looks for just the telling part of the message, so the rest of its wording can change
        // without breaking the test.
        EXPECT_NE(error_of(read_kx_order_request(parsed(text))).find(part), std::string::npos) << text;
    }
}

// Unlike in an order, null is accepted here and means the same as leaving the key out, because the
// field is optional and has no default of 0.
TEST(KxGiftcardRequestReader, SubscriptionIdMayBeNullOrMissing) {
    for (const std::string text : {R"({"code":"G"})", R"({"code":"G","subscriptionId":null})", R"(["G",null])"}) {
        const auto read = read_kx_giftcard_request(parsed(text));
        ASSERT_TRUE(read.has_value()) << text << ": " << read.error();
        EXPECT_EQ(read->subscription_id, std::nullopt);
    }
    // The snake_case key is skipped without an error, so the 4 does not reach the record.
    EXPECT_EQ(read_kx_giftcard_request(parsed(R"({"code":"G","subscription_id":4})"))->subscription_id, std::nullopt);
    EXPECT_NE(error_of(read_kx_giftcard_request(parsed(R"({"code":"G","subscriptionId":"4"})"))), "<read>");
}

// These records have no defaults: one key in the wrong spelling makes the whole read fail with the
// name of the missing field.
TEST(KxSubscriptionRecordReaders, NeedEveryFieldUnderItsCamelCaseKey) {
    const auto update = read_kx_subscription_update(
        parsed(R"({"id":3,"name":"家","autoRenewal":true,"remindExpire":false,"remindTraffic":true})"));
    ASSERT_TRUE(update.has_value()) << update.error();
    EXPECT_TRUE(update->auto_renewal);
    EXPECT_FALSE(update->remind_expire);
    EXPECT_TRUE(update->remind_traffic);
    const json::Json snake_case =
        parsed(R"({"id":3,"name":"家","autoRenewal":true,"remindExpire":false,"remind_traffic":true})");
    EXPECT_EQ(error_of(read_kx_subscription_update(snake_case)),
              "missing field `remindTraffic`");
    // The array form works for this record too, with the request id before the subscription id.
    const auto use = read_kx_use_request(parsed(R"(["r-1",4])"));
    ASSERT_TRUE(use.has_value()) << use.error();
    EXPECT_EQ(use->request_id, "r-1");
    EXPECT_EQ(use->id, 4);
    EXPECT_EQ(error_of(read_kx_use_request(parsed(R"({"request_id":"r","id":4})"))), "missing field `requestId`");
    EXPECT_EQ(error_of(read_kx_id_request(parsed(R"({"id":"4"})"))),
              "invalid type for `id`: expected a signed 64-bit integer");
    EXPECT_EQ(read_kx_session_request(parsed(R"({"id":"ab"})"))->id, "ab");
}

// kx_order_body both checks the request and builds the body, so this gives either an error code or
// the exact JSON to be sent.
std::string body_of(const KxOrderRequest& request) {
    auto body = kx_order_body(request);
    if (!body) return panel::panel_error_code(body.error());
    return json::dump_compact(*body).value_or("<unprintable>");
}

// When several fields are bad, the first check decides: the ids, both reported as plan_id, then
// the period, then the coupon. So "Month" with plan id 0 is a plan_id error, and "Month" with a
// coupon that is too long is a period error.
TEST(KxOrderBody, ChecksInOrderAndWritesKeysInByteOrder) {
    // One over and exactly at the longest accepted coupon, which is 64 characters.
    const std::string coupon65(65, 'c');
    const std::string coupon64(64, 'c');
    // Period and coupon are trimmed before use. A blank coupon counts as none and its key is left
    // out, while subscription_id is written even when it is 0. Capitals, digits, blanks and 33
    // characters are refused in a period.
    const std::vector<std::pair<KxOrderRequest, std::string>> cases{
        {{2, " month_price ", " SAVE10 ", 4, true},
         R"({"coupon_code":"SAVE10","immediate":true,"period":"month_price","plan_id":2,"subscription_id":4})"},
        {{2, "m", "  ", 0, false}, R"({"immediate":false,"period":"m","plan_id":2,"subscription_id":0})"},
        {{2, "m", coupon64, 0, false},
         R"({"coupon_code":")" + coupon64 + R"(","immediate":false,"period":"m","plan_id":2,"subscription_id":0})"},
        {{2, "m", coupon65, 0, false}, "invalid_input:coupon_code"},
        {{2, "m", "a\u0085b", 0, false}, "invalid_input:coupon_code"},
        {{2, "m", std::nullopt, -1, false}, "invalid_input:plan_id"},
        {{0, "Month", std::nullopt, 0, false}, "invalid_input:plan_id"},
        {{2, "Month", std::nullopt, 0, false}, "invalid_input:period"},
        {{2, "m1", std::nullopt, 0, false}, "invalid_input:period"},
        {{2, " ", std::nullopt, 0, false}, "invalid_input:period"},
        {{2, std::string(33, 'm'), std::nullopt, 0, false}, "invalid_input:period"},
        {{2, "m", coupon65, -1, false}, "invalid_input:plan_id"},
        {{2, "Month", coupon65, 0, false}, "invalid_input:period"},
    };
    for (const auto& [request, expected] : cases) EXPECT_EQ(body_of(request), expected) << request.period;
}

// Joins the kept sessions into one string, so skipped elements show up simply as missing from it.
std::string sessions_of(std::string_view reply) {
    auto sessions = parse_kx_sessions(parsed(reply));
    if (!sessions) return panel::panel_error_code(sessions.error());
    json::Json list = json::Json::array();
    for (const auto& s : *sessions) list.push_back(s.to_json());
    return json::dump_compact(list).value();
}

// More forgiving than the subscription list: an element with an unusable id is skipped and the
// rest are kept. Dropped here are an id of 200 characters, true, an empty text, a bare 7 and an
// element without an id. The number 15 is kept and becomes the text "15".
TEST(ParseKxSessions, SkipsUnusableElementsAndKeepsTheRest) {
    const std::string id200(200, 'x');
    EXPECT_EQ(sessions_of(R"([{"id":15,"ip":"10.0.0.1","ua":"Firefox","login_at":"1700000000","current":1},)"
                          R"({"id":")" + id200 + R"("},{"id":true},{"id":""},7,{"ip":"x"},)"
                          R"({"id":"ab-1","current":"yes"}])"),
              R"([{"id":"15","ip":"10.0.0.1","ua":"Firefox","login_at":1700000000,"current":true},)"
              R"({"id":"ab-1","ip":"","ua":"","login_at":0,"current":false}])");
    // A list with nothing usable in it is still a valid, empty list; a root that is not an array
    // is the case that gets refused.
    EXPECT_EQ(sessions_of(R"([{"id":true}])"), "[]");
    EXPECT_EQ(sessions_of(R"({"id":"a"})"), "invalid_response");
}

std::string preview_of(std::string_view reply) {
    auto preview = parse_kx_order_preview(parsed(reply));
    if (!preview) return panel::panel_error_code(preview.error());
    return json::dump_compact(preview->to_json()).value();
}

// Total is the one required field. The other amounts default to 0 and kind to 1, and kind is read
// from the key "type". Decimal texts are accepted, so "1200" gives 1200, but "12a" is refused.
TEST(ParseKxOrderPreview, NeedsATotal) {
    EXPECT_EQ(preview_of(R"({"total":1200})"),
              R"({"kind":1,"price":0,"coupon":0,"user_discount":0,"surplus":0,"balance":0,"total":1200})");
    EXPECT_EQ(preview_of(
                  R"({"type":2,"price":"1500","coupon":300,"user_discount":1,"surplus":2,"balance":3,"total":"1200"})"),
              R"({"kind":2,"price":1500,"coupon":300,"user_discount":1,"surplus":2,"balance":3,"total":1200})");
    EXPECT_EQ(preview_of(R"({"price":1200})"), "invalid_response");
    EXPECT_EQ(preview_of(R"({"total":"12a"})"), "invalid_response");
    EXPECT_EQ(preview_of("1200"), "invalid_response");
}

// The number may be a bare text or sit under trade_no. It is not trimmed, so " T1" is refused,
// unlike the period and coupon of an order. The error is invalid_response and not invalid_input,
// because the value came from the back end and not from the user.
TEST(ParseKxOrderCreated, ABadTradeNumberIsTheBackEndsFault) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"("T1")", R"({"trade_no":"T1"})"},
        {R"({"trade_no":"QD2026_000001-a"})", R"({"trade_no":"QD2026_000001-a"})"},
        {R"(" T1")", "invalid_response"},
        {R"({"trade_no":" T1"})", "invalid_response"},
        {R"({"trade_no":5})", "invalid_response"},
        {R"("")", "invalid_response"},
        {"\"" + std::string(129, 'T') + "\"", "invalid_response"},
        {"12", "invalid_response"},
    };
    for (const auto& [reply, expected] : cases) {
        const auto created = parse_kx_order_created(parsed(reply));
        EXPECT_EQ(created ? json::dump_compact(*created).value() : panel::panel_error_code(created.error()), expected)
            << reply;
    }
}

}  // namespace
}  // namespace corvent::kxboard
