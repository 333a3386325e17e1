// The argument records: both key spellings, duplicates, types and ranges, the array form; and the validators.
#include <gtest/gtest.h>

#include "corvent/panel_service/panel_requests.hpp"
#include "json_cases.hpp"

namespace corvent::panel {
namespace {

using test::parsed;

// A record read gives either a summary of the fields or the reading error.
using Summary = std::expected<std::string, std::string>;

// The typed records differ, so each read is flattened to one Summary type that a single table can
// compare. An error passes through with its text unchanged, and describe runs only on a successful
// read.
template <typename Record, typename Describe>
Summary summarise(RecordRead<Record> read, Describe describe) {
    if (!read) return std::unexpected(read.error());
    return describe(*read);
}

// An absent value prints as none, which keeps it apart from a zero: the reminders array [0] gives
// 0|none.
std::string opt(const std::optional<std::int64_t>& value) { return value ? std::to_string(*value) : "none"; }
std::string opt(const std::optional<std::string>& value) { return value ? *value : "none"; }
std::string opt(const std::optional<std::uint8_t>& value) { return value ? std::to_string(*value) : "none"; }

// Picks the reader by the record name in the table and joins the fields it returned with bars. A
// new record needs a branch here whose lambda prints all its fields, since a field left out of the
// summary goes unchecked.
Summary read(std::string_view record, std::string_view text) {
    const json::Json value = parsed(text);
    if (record == "save") {
        return summarise(read_save_order_request(value), [](const SaveOrderRequest& r) {
            return std::to_string(r.plan_id) + "|" + r.period + "|" + opt(r.coupon_code);
        });
    }
    if (record == "cancel") {
        return summarise(read_cancel_order_request(value), [](const CancelOrderRequest& r) { return r.trade_no; });
    }
    if (record == "detail") {
        return summarise(read_ticket_detail_request(value),
                         [](const TicketDetailRequest& r) { return std::to_string(r.id); });
    }
    if (record == "create") {
        return summarise(read_create_ticket_request(value), [](const CreateTicketRequest& r) {
            return r.subject + "|" + std::to_string(r.level) + "|" + r.message;
        });
    }
    if (record == "page") {
        return summarise(read_page_request(value), [](const PageRequest& r) { return std::to_string(r.page); });
    }
    if (record == "reminders") {
        return summarise(read_reminder_update_request(value), [](const ReminderUpdateRequest& r) {
            return opt(r.remind_expire) + "|" + opt(r.remind_traffic);
        });
    }
    if (record == "coupon") {
        return summarise(read_coupon_check_request(value),
                         [](const CouponCheckRequest& r) { return r.code + "|" + opt(r.plan_id); });
    }
    if (record == "password") {
        return summarise(read_change_password_request(value), [](const ChangePasswordRequest& r) {
            return std::string(r.old_password.view()) + "|" + std::string(r.new_password.view());
        });
    }
    // A mistyped record name in the table ends here, and this text matches no expected value
    // below, so the case fails instead of passing unnoticed.
    return std::unexpected("unknown record in test");
}

struct ReadCase {
    // Becomes the gtest parameter name, so it must be unique within the table and hold only
    // letters, digits or underscores.
    std::string name;
    std::string record;
    std::string text;
    // Success or failure is part of the comparison: a value never equals an error, even when both
    // hold the same text.
    Summary expected;
};

// gtest runs these cases as Records/RecordReading, apart from the plain RecordReading test further
// down, so a filter on the bare suite name misses the table.
class RecordReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RecordReading, ReadsWhatThePageMaySendAndNothingElse) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(read(c.record, c.text), c.expected);
}

// Marks a table entry as a failure with exactly this message; a bare string in the same place
// converts to a success.
Summary refused(std::string text) { return std::unexpected(std::move(text)); }

// Both spellings of a key count as one field, so sending both is a duplicate even with equal
// values, and the message uses the snake_case name. Key case matters: PlanId is ignored as another
// key. An integer must be written as one, so 3.0 fails like a quoted 3. 9223372036854775808 is
// 2^63 and 4294967296 is 2^32, each one above its range. An order array needs all three elements,
// with null for no coupon, while page and reminder arrays may be short. A missing page becomes 1,
// but an explicit null is refused.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordReading,
    ::testing::Values(
        ReadCase{"SnakeKeys", "save", R"({"plan_id":3,"period":"month_price","coupon_code":"X"})", "3|month_price|X"},
        ReadCase{"CamelKeys", "save", R"({"planId":3,"period":"month_price","couponCode":"X"})", "3|month_price|X"},
        ReadCase{"NullOptional", "save", R"({"planId":3,"period":"p","couponCode":null})", "3|p|none"},
        ReadCase{"OtherKeysIgnored", "save", R"({"planId":3,"period":"p","PlanId":9,"extra":[1]})", "3|p|none"},
        ReadCase{"BothKeys", "save", R"({"plan_id":3,"planId":3,"period":"p"})", refused("duplicate field `plan_id`")},
        ReadCase{"Missing", "save", R"({"period":"p"})", refused("missing field `plan_id`")},
        ReadCase{"Fraction", "save", R"({"planId":3.0,"period":"p"})",
                 refused("invalid type for `plan_id`: expected a signed 64-bit integer")},
        ReadCase{"QuotedNumber", "save", R"({"planId":"3","period":"p"})",
                 refused("invalid type for `plan_id`: expected a signed 64-bit integer")},
        ReadCase{"BeyondI64", "save", R"({"planId":9223372036854775808,"period":"p"})",
                 refused("invalid type for `plan_id`: expected a signed 64-bit integer")},
        ReadCase{"ArrayForm", "save", R"([3,"p",null])", "3|p|none"},
        ReadCase{"ArrayTooShort", "save", R"([3,"p"])", refused("invalid length 2, expected 3 elements")},
        ReadCase{"ArrayTooLong", "save", R"([3,"p",null,1])", refused("invalid length 4, expected 3 elements")},
        ReadCase{"NotARecord", "save", R"("3")", refused("invalid type: expected a record object or array")},
        ReadCase{"TradeNoBoth", "cancel", R"({"trade_no":"a","tradeNo":"a"})", refused("duplicate field `trade_no`")},
        ReadCase{"TicketIdKey", "detail", R"({"ticketId":8})", "8"},
        ReadCase{"TicketIdBoth", "detail", R"({"id":8,"ticketId":8})", refused("duplicate field `id`")},
        ReadCase{"Level256", "create", R"({"subject":"s","level":256,"message":"m"})",
                 refused("invalid type for `level`: expected an unsigned 8-bit integer")},
        ReadCase{"LevelNegative", "create", R"({"subject":"s","level":-1,"message":"m"})",
                 refused("invalid type for `level`: expected an unsigned 8-bit integer")},
        ReadCase{"Level255", "create", R"({"subject":"s","level":255,"message":"m"})", "s|255|m"},
        ReadCase{"PageMissing", "page", R"({})", "1"},
        ReadCase{"PageEmptyArray", "page", R"([])", "1"},
        ReadCase{"PageNull", "page", R"({"page":null})",
                 refused("invalid type for `page`: expected an unsigned 32-bit integer")},
        ReadCase{"PageBeyondU32", "page", R"({"page":4294967296})",
                 refused("invalid type for `page`: expected an unsigned 32-bit integer")},
        ReadCase{"RemindersOneKey", "reminders", R"({"remindExpire":1})", "1|none"},
        ReadCase{"RemindersShortArray", "reminders", R"([0])", "0|none"},
        ReadCase{"RemindersEmptyArray", "reminders", R"([])", "none|none"},
        ReadCase{"CouponPlanOptional", "coupon", R"({"code":"C"})", "C|none"},
        ReadCase{"CouponPlanCamel", "coupon", R"({"code":"C","planId":2})", "C|2"},
        ReadCase{"PasswordsCamel", "password", R"({"oldPassword":"old-pass","newPassword":"new-pass"})",
                 "old-pass|new-pass"}),
    [](const auto& info) { return info.param.name; });

// The old password is valid and the 7 is not, so the failure happens with a secret in the input.
// The message may name the field and the wanted type only; the exact match also pins its wording.
TEST(RecordReading, AReadingErrorNeverRepeatsTheValue) {
    const auto read = read_change_password_request(parsed(R"({"oldPassword":"hunter2-secret","newPassword":7})"));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().find("hunter2"), std::string::npos);
    EXPECT_EQ(read.error(), "invalid type for `new_password`: expected a string");
}

struct CheckCase {
    std::string name;
    // Wrapping the call delays it until the test body runs, so a check that goes wrong is charged
    // to its own case and not to building the table.
    std::function<Checked()> check;
    // Otherwise the text after invalid_input: in the error code. SamePassword shows that it can be
    // a reason instead of a field.
    std::string field;  // empty: passes
};

// These cases build the records directly, because reading and checking draw different lines: level
// 255 reads fine above, while level 3 is refused here.
class Validation : public ::testing::TestWithParam<CheckCase> {};

TEST_P(Validation, NamesTheFirstFailingField) {
    const auto result = GetParam().check();
    if (GetParam().field.empty()) {
        // The message is evaluated only when the expectation fails, so error() is not called on a
        // result that holds no error.
        EXPECT_TRUE(result.has_value()) << panel_error_code(result.error());
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(panel_error_code(result.error()), "invalid_input:" + GetParam().field);
    }
}

ChangePasswordRequest passwords(std::string_view old_password, std::string_view new_password) {
    return {secret::SecretText(old_password), secret::SecretText(new_password)};
}

// Some cases carry several bad fields to fix the order of the checks: PlanZero also has a period
// with a space and an empty coupon, yet reports plan_id. Subject and withdraw method are measured
// without their outer spaces: 120 letters between two spaces pass, though that is 122 characters,
// while 33 letters between spaces fail as a method. The trade number gets no such trimming, so a
// leading space refuses it. 2147483647 is the largest signed 32-bit value, and one more is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Checks, Validation,
    ::testing::Values(
        CheckCase{"TradeNo", [] { return check_trade_no("A_b-9"); }, ""},
        CheckCase{"TradeNoLeadingSpace", [] { return check_trade_no(" A1"); }, "trade_no"},
        CheckCase{"TradeNo128", [] { return check_trade_no(std::string(128, 'a')); }, ""},
        CheckCase{"TradeNo129", [] { return check_trade_no(std::string(129, 'a')); }, "trade_no"},
        CheckCase{"TradeNoDot", [] { return check_trade_no("a.b"); }, "trade_no"},
        CheckCase{"SamePassword", [] { return check_password_change(passwords("password1", "password1")); },
                  "same_password"},
        CheckCase{"ShortNewPassword", [] { return check_password_change(passwords("old", "1234567")); }, "new_password"},
        CheckCase{"EmptyOldPassword", [] { return check_password_change(passwords("", "12345678")); }, "old_password"},
        CheckCase{"ControlInNewPassword", [] { return check_password_change(passwords("o", "1234567\t8")); },
                  "new_password"},
        CheckCase{"PasswordsFine", [] { return check_password_change(passwords("o", "新密码新密码新密码")); }, ""},
        CheckCase{"NoReminder", [] { return check_reminders({}); }, "reminder"},
        CheckCase{"ReminderTwo", [] { return check_reminders({2, std::nullopt}); }, "reminder"},
        CheckCase{"ReminderExpireOnly", [] { return check_reminders({1, std::nullopt}); }, ""},
        CheckCase{"EmptyCoupon", [] { return check_order_request({3, "month_price", ""}); }, "coupon_code"},
        CheckCase{"NoCoupon", [] { return check_order_request({3, "month_price", std::nullopt}); }, ""},
        CheckCase{"PlanZero", [] { return check_order_request({0, "p p", ""}); }, "plan_id"},
        CheckCase{"PeriodSpace", [] { return check_order_request({1, "month price", std::nullopt}); }, "period"},
        CheckCase{"Level3", [] { return check_ticket_create({"subject", 3, "message"}); }, "level"},
        CheckCase{"BlankSubject", [] { return check_ticket_create({"   ", 1, "message"}); }, "subject"},
        CheckCase{"Subject120", [] { return check_ticket_create({" " + std::string(120, 's') + " ", 1, "m"}); }, ""},
        CheckCase{"Subject121", [] { return check_ticket_create({std::string(121, 's'), 1, "m"}); }, "subject"},
        CheckCase{"ReplyIdFirst", [] { return check_ticket_reply({0, ""}); }, "id"},
        CheckCase{"CloseNegative", [] { return check_ticket_close({-4}); }, "id"},
        CheckCase{"CouponPlanZero", [] { return check_coupon_request({"C", 0}); }, "plan_id"},
        CheckCase{"CheckoutMethodZero", [] { return check_checkout_request({"T1", 0}); }, "method"},
        CheckCase{"TransferZero", [] { return check_transfer({0}); }, "transfer_amount"},
        CheckCase{"TransferLargest", [] { return check_transfer({2147483647}); }, ""},
        CheckCase{"TransferBeyond", [] { return check_transfer({2147483648}); }, "transfer_amount"},
        CheckCase{"WithdrawMethod33", [] { return check_withdraw({" " + std::string(33, 'm') + " ", "acct"}); },
                  "withdraw_method"},
        CheckCase{"WithdrawMethod32Spaced", [] { return check_withdraw({"  " + std::string(32, 'm'), "acct"}); }, ""},
        CheckCase{"WithdrawAccountControl", [] { return check_withdraw({"USDT", "a\u0001b"}); }, "withdraw_account"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvent::panel
