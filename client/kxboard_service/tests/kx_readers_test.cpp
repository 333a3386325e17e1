// The second back end's value readers and its subscription list: lenient numbers, flags and texts, and the list
// that one bad id refuses whole.
#include <gtest/gtest.h>

#include "corvent/kxboard_service/kx_frame.hpp"
#include "corvent/kxboard_service/kx_subscriptions.hpp"
#include "json_cases.hpp"

namespace corvent::kxboard {
namespace {

using panel::test::parsed;

// Takes raw JSON, so a text value has to bring its own quotes: passing 7 tests a number and
// passing "7" with quotes tests a text.
json::Json under_key(std::string_view value) { return parsed(R"({"k":)" + std::string(value) + "}"); }

TEST(KxReadInt, ReadsNumbersAndDecimalTextsLeniently) {
    // The smallest value is written as a subtraction because 9223372036854775808 does not fit a
    // signed 64-bit literal, even with a minus sign in front.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
        {"7", 7},
        {"-5", -5},
        {"18446744073709551615", 9223372036854775807},
        {"1.9e3", 1900},
        {"-2.9", -2},
        {"1e300", 9223372036854775807},
        {"-1e300", -9223372036854775807 - 1},
        {R"(" 7 ")", 7},
        {R"("-5")", -5},
        {R"("+12")", 12},
        {R"("\u30007\n")", 7},
        {R"("9223372036854775807")", 9223372036854775807},
        {R"("-9223372036854775808")", -9223372036854775807 - 1},
        {R"("9223372036854775808")", std::nullopt},
        {R"("7a")", std::nullopt},
        {R"("1.5")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("-")", std::nullopt},
        {R"("+-1")", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
        {R"({"k":1})", std::nullopt},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(kx_read_int(under_key(value), "k"), expected) << value;
    // A missing key and a root that is not an object both read as no value, so callers need not
    // check the shape first.
    EXPECT_EQ(kx_read_int(parsed(R"({"other":1})"), "k"), std::nullopt);
    EXPECT_EQ(kx_read_int(parsed("[1]"), "k"), std::nullopt);
}

// Texts are matched exactly after trimming, so " true " counts and "TRUE" does not. Among numbers,
// 1.0 is false because it is not an integer, and 18446744073709551615 is false although it is not
// zero, as it lies beyond the signed 64-bit range.
TEST(KxReadFlag, TrueOnlyForTrueNonZeroIntegersAndTrueOrOneTexts) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"true", true},        {"1", true},          {"2", true},         {"-1", true},
        {R"("1")", true},      {R"(" true ")", true}, {R"("true")", true}, {"false", false},
        {"0", false},          {"1.0", false},       {"18446744073709551615", false},
        {R"("TRUE")", false},  {R"("True")", false}, {R"("yes")", false}, {R"("0")", false},
        {R"("")", false},      {"null", false},      {"[1]", false},      {"{}", false},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(kx_read_flag(under_key(value), "k"), expected) << value;
    EXPECT_FALSE(kx_read_flag(parsed("{}"), "k"));
}

// Spaces at the ends are kept, so trimming is up to the caller, as in kx_source_name. The dropped
// characters include the range around U+009F, not just those below U+0020.
TEST(KxReadText, DropsControlCharactersCutsAndKeepsSpaces) {
    EXPECT_EQ(kx_read_text(under_key(R"(" a\u0007b\u009fc ")"), "k", 64), " abc ");
    // The limit counts characters, not bytes: the three that remain take nine bytes in UTF-8.
    EXPECT_EQ(kx_read_text(under_key(R"("订阅一二三")"), "k", 3), "订阅一");
    // Removed characters do not count towards the limit.
    EXPECT_EQ(kx_read_text(under_key(R"("\u0001\u0002ab")"), "k", 2), "ab");
    // Values that are not texts read as empty; a number is not turned into its digits.
    EXPECT_EQ(kx_read_text(under_key("12"), "k", 64), "");
    EXPECT_EQ(kx_read_text(under_key("null"), "k", 64), "");
}

// Parses a reply and writes it back through to_json(), so one string comparison covers values,
// defaults and key order. The link cannot show up here and has a test of its own.
std::string listed(std::string_view reply) {
    auto list = parse_kx_subscriptions(parsed(reply));
    if (!list) return "error " + panel::panel_error_code(list.error());
    json::Json written = json::Json::array();
    for (const auto& s : *list) written.push_back(s.to_json());
    return json::dump_compact(written).value_or("<unprintable>");
}

TEST(ParseKxSubscriptions, ReadsEveryFieldInThePagesKeyOrder) {
    const std::string name70 = std::string(68, 'n') + "\\u0001xy";  // 70 characters with a control one inside
    // The first element mixes the lenient forms: id " 7 " gives 7, the nested plan id "3" beats
    // plan_id 9, and "TRUE" and "yes" read as false. The second has a plan that is not an object,
    // so its plan_id "4" is used and the remaining fields show their defaults.
    const std::string reply = R"([{"id":" 7 ","name":")" + name70 + R"(","is_primary":1,"plan":{"id":"3","name":"基础版"},
        "plan_id":9,"transfer_enable":"100","u":1.9e3,"d":"-5","device_limit":null,"expired_at":1900000000,
        "auto_renewal":" true ","remind_expire":"TRUE","remind_traffic":-1,"banned":"yes","allow_new_period":true,
        "subscribe_url":"https://subs.test/s/kx-1"},
        {"id":8,"plan_id":"4","plan":"not an object"}])";
    // With the control character gone, 70 characters remain. The cut at 64 falls within the 68
    // n's, so neither x nor y survives.
    const std::string name64 = std::string(64, 'n');
    EXPECT_EQ(listed(reply),
              R"([{"id":7,"name":")" + name64 + R"(","is_primary":true,"plan_id":3,"plan_name":"基础版",)"
              R"("transfer_enable":100,"upload":1900,"download":-5,"device_limit":null,"expired_at":1900000000,)"
              R"("auto_renewal":true,"remind_expire":false,"remind_traffic":true,"banned":false,"allow_new_period":true},)"
              R"({"id":8,"name":"","is_primary":false,"plan_id":4,"plan_name":"","transfer_enable":0,"upload":0,)"
              R"("download":0,"device_limit":null,"expired_at":null,"auto_renewal":false,"remind_expire":false,)"
              R"("remind_traffic":false,"banned":false,"allow_new_period":false}])");
}

// A good element comes first in each case, which shows that entries already read are thrown away
// too. The bare 5 stands for an element that is not an object.
TEST(ParseKxSubscriptions, OneElementWithoutAUsableIdRefusesTheWholeList) {
    for (const std::string bad : {R"({"id":0})", R"({"name":"x"})", R"({"id":"7a"})", R"({"id":-1})", R"(5)"}) {
        EXPECT_EQ(listed(R"([{"id":1},)" + bad + "]"), "error invalid_response") << bad;
    }
    // A single object is not treated as a list of one, whereas an empty array is a valid answer.
    EXPECT_EQ(listed(R"({"id":1})"), "error invalid_response");
    EXPECT_EQ(listed("[]"), "[]");
}

// A link that is a number or missing leaves an empty secret, and the element itself is kept.
TEST(ParseKxSubscriptions, KeepsTheLinkOnlyBesideTheRecord) {
    const auto list = parse_kx_subscriptions(parsed(
        R"([{"id":1,"subscribe_url":"https://subs.test/s/a"},{"id":2,"subscribe_url":5},{"id":3}])"));
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ((*list)[0].link.view(), "https://subs.test/s/a");
    EXPECT_EQ((*list)[1].link.view(), "");
    EXPECT_EQ((*list)[2].link.view(), "");
    // Searches for part of the host name, so the link would be found under whatever key it was
    // written.
    const std::string written = json::dump_compact((*list)[0].to_json()).value();
    EXPECT_EQ(written.find("subs.test"), std::string::npos) << written;
}

// Starts from the last resort and fills in the better sources one by one, so each step shows the
// new value winning over the one before. The ideographic space U+3000 counts as white space.
TEST(KxSourceName, NameThenPlanNameThenTheNumberedFallback) {
    KxSubscription s;
    s.id = 12;
    s.name = " \u3000 ";
    s.plan_name = "\t";
    EXPECT_EQ(kx_source_name(s), "订阅 12");
    s.plan_name = " 基础版 ";
    EXPECT_EQ(kx_source_name(s), "基础版");
    s.name = "  家里  ";
    EXPECT_EQ(kx_source_name(s), "家里");
}

}  // namespace
}  // namespace corvent::kxboard
