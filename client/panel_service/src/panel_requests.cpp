// The argument records' readers.
#include "corvent/panel_service/panel_requests.hpp"

#include <array>

#include "corvent/panel_service/record_fields.hpp"

namespace corvent::panel {
namespace {

using detail::FieldKeys;
using Values = std::vector<const json::Json*>;

// Turns a command's JSON argument into a typed request, or into error text. Each reader hands a
// table of accepted key spellings to gather_fields and then picks the values by their position in
// that table, so the index in (*values)[n] must change together with the table. Fields are
// converted one after another and the first failure is returned, which leaves later ones
// unreported. The bounds given for unsigned fields match the type of the member they end up in.
constexpr std::uint64_t kU8 = 255;
constexpr std::uint64_t kU32 = 4294967295;
constexpr std::string_view kU8Type = "an unsigned 8-bit integer";
constexpr std::string_view kU32Type = "an unsigned 32-bit integer";

// These two tables stand apart from the readers; the first serves ticket detail and, through it,
// ticket close. Readers with further fields repeat the same spellings in their own tables.
constexpr std::array kTicketId{FieldKeys{"id", "ticketId"}};
constexpr std::array kTradeNo{FieldKeys{"trade_no", "tradeNo"}};

// Carries the error of one result type over to a reader with another. The result must hold an
// error, since calling error() on a success is undefined, and its text is moved out.
template <typename T>
std::unexpected<std::string> fail(std::expected<T, std::string>& result) {
    return std::unexpected(std::move(result.error()));
}

// Passes the full field count as the last argument. read_page_request and
// read_reminder_update_request, whose fields may all be left out, call detail::gather_fields
// themselves with 0.
std::expected<Values, std::string> gather(const json::Json& value, std::span<const FieldKeys> fields) {
    return detail::gather_fields(value, fields, fields.size());
}

// Copies the text into the secret and then wipes the caller's string, so the plain copy does not
// linger. The order matters, as wiping first would store the wiped text, and the caller must not
// use the string afterwards.
secret::SecretText take_secret(std::string& text) {
    secret::SecretText secret(text);
    secret::wipe(text);
    return secret;
}

}  // namespace

// A missing page leaves the request at its default and is no error, while an explicit null is
// refused.
RecordRead<PageRequest> read_page_request(const json::Json& value) {
    static constexpr std::array fields{FieldKeys{"page", {}}};
    auto values = detail::gather_fields(value, fields, 0);
    if (!values) return fail(values);
    PageRequest request;
    // A null pointer here means that the key was absent; a JSON null arrives as a pointer to a
    // null value.
    const json::Json* page = (*values)[0];
    if (page == nullptr) return request;
    // A std::string_view could not be added to a std::string directly before C++26. data() works
    // because the view covers a whole literal, which ends in a null character.
    if (page->is_null()) return std::unexpected(std::string("invalid type for `page`: expected ") + kU32Type.data());
    auto number = detail::required_unsigned(page, "page", kU32, kU32Type);
    if (!number) return fail(number);
    // The narrowing relies on the kU32 limit passed above; a wider limit would let high bits be
    // cut off.
    request.page = static_cast<std::uint32_t>(*number);
    return request;
}

RecordRead<TicketDetailRequest> read_ticket_detail_request(const json::Json& value) {
    auto values = gather(value, kTicketId);
    if (!values) return fail(values);
    auto id = detail::required_i64((*values)[0], "id");
    if (!id) return fail(id);
    return TicketDetailRequest{*id};
}

// Goes through the detail reader, so both commands accept the same keys and give the same errors.
// A change there also affects closing a ticket.
RecordRead<CloseTicketRequest> read_close_ticket_request(const json::Json& value) {
    auto detail = read_ticket_detail_request(value);
    if (!detail) return fail(detail);
    return CloseTicketRequest{detail->id};
}

RecordRead<CancelOrderRequest> read_cancel_order_request(const json::Json& value) {
    auto values = gather(value, kTradeNo);
    if (!values) return fail(values);
    auto trade_no = detail::required_text((*values)[0], "trade_no");
    if (!trade_no) return fail(trade_no);
    return CancelOrderRequest{std::move(*trade_no)};
}

RecordRead<CreateTicketRequest> read_create_ticket_request(const json::Json& value) {
    static constexpr std::array fields{FieldKeys{"subject", {}}, FieldKeys{"level", {}}, FieldKeys{"message", {}}};
    auto values = gather(value, fields);
    if (!values) return fail(values);
    auto subject = detail::required_text((*values)[0], "subject");
    if (!subject) return fail(subject);
    // The limit of 255 matches the std::uint8_t that the level is cast to below: 255 fits, while
    // 256 would wrap to 0.
    auto level = detail::required_unsigned((*values)[1], "level", kU8, kU8Type);
    if (!level) return fail(level);
    auto message = detail::required_text((*values)[2], "message");
    if (!message) return fail(message);
    return CreateTicketRequest{std::move(*subject), static_cast<std::uint8_t>(*level), std::move(*message)};
}

RecordRead<ReplyTicketRequest> read_reply_ticket_request(const json::Json& value) {
    static constexpr std::array fields{FieldKeys{"id", "ticketId"}, FieldKeys{"message", {}}};
    auto values = gather(value, fields);
    if (!values) return fail(values);
    auto id = detail::required_i64((*values)[0], "id");
    if (!id) return fail(id);
    auto message = detail::required_text((*values)[1], "message");
    if (!message) return fail(message);
    return ReplyTicketRequest{*id, std::move(*message)};
}

RecordRead<CouponCheckRequest> read_coupon_check_request(const json::Json& value) {
    static constexpr std::array fields{FieldKeys{"code", {}}, FieldKeys{"plan_id", "planId"}};
    auto values = gather(value, fields);
    if (!values) return fail(values);
    auto code = detail::required_text((*values)[0], "code");
    if (!code) return fail(code);
    // Two layers: the outer one reports a value that could not be read, the inner one says whether
    // there was a plan id. Testing the outer layer alone does not tell that an id was given.
    auto plan_id = detail::optional_i64((*values)[1], "plan_id");
    if (!plan_id) return fail(plan_id);
    return CouponCheckRequest{std::move(*code), *plan_id};
}

RecordRead<SaveOrderRequest> read_save_order_request(const json::Json& value) {
    static constexpr std::array fields{FieldKeys{"plan_id", "planId"}, FieldKeys{"period", {}},
                                       FieldKeys{"coupon_code", "couponCode"}};
    auto values = gather(value, fields);
    if (!values) return fail(values);
    auto plan_id = detail::required_i64((*values)[0], "plan_id");
    if (!plan_id) return fail(plan_id);
    auto period = detail::required_text((*values)[1], "period");
    if (!period) return fail(period);
    // The coupon may be left out, and the request then carries an empty optional, while the plan
    // id and period are required.
    auto coupon = detail::optional_text((*values)[2], "coupon_code");
    if (!coupon) return fail(coupon);
    return SaveOrderRequest{*plan_id, std::move(*period), std::move(*coupon)};
}

RecordRead<CheckoutRequest> read_checkout_request(const json::Json& value) {
    static constexpr std::array fields{FieldKeys{"trade_no", "tradeNo"}, FieldKeys{"method", {}}};
    auto values = gather(value, fields);
    if (!values) return fail(values);
    auto trade_no = detail::required_text((*values)[0], "trade_no");
    if (!trade_no) return fail(trade_no);
    auto method = detail::required_i64((*values)[1], "method");
    if (!method) return fail(method);
    return CheckoutRequest{std::move(*trade_no), *method};
}

// Passwords exist here as plain strings only between reading and take_secret, so each way out
// after a successful read has to wipe them.
RecordRead<ChangePasswordRequest> read_change_password_request(const json::Json& value) {
    static constexpr std::array fields{FieldKeys{"old_password", "oldPassword"},
                                       FieldKeys{"new_password", "newPassword"}};
    auto values = gather(value, fields);
    if (!values) return fail(values);
    auto old_password = detail::required_text((*values)[0], "old_password");
    if (!old_password) return fail(old_password);
    auto new_password = detail::required_text((*values)[1], "new_password");
    if (!new_password) {
        // The old password has already been read at this point and would otherwise be freed
        // unwiped. The failed read of the new one holds only an error text.
        secret::wipe(*old_password);
        return fail(new_password);
    }
    // Both strings are wiped while the request is being built, so neither may be used after this
    // line.
    return ChangePasswordRequest{take_secret(*old_password), take_secret(*new_password)};
}

// Either reminder can be sent without the other. One that is left out keeps the default of
// ReminderUpdateRequest, so a change to one need not mention the other.
RecordRead<ReminderUpdateRequest> read_reminder_update_request(const json::Json& value) {
    static constexpr std::array fields{FieldKeys{"remind_expire", "remindExpire"},
                                       FieldKeys{"remind_traffic", "remindTraffic"}};
    auto values = detail::gather_fields(value, fields, 0);
    if (!values) return fail(values);
    auto expire = detail::optional_unsigned((*values)[0], "remind_expire", kU8, kU8Type);
    if (!expire) return fail(expire);
    auto traffic = detail::optional_unsigned((*values)[1], "remind_traffic", kU8, kU8Type);
    if (!traffic) return fail(traffic);
    ReminderUpdateRequest request;
    // The test asks whether a value was given, not whether it is nonzero, so an explicit 0 is
    // stored as 0. The first star opens the result, the second the optional inside it.
    if (*expire) request.remind_expire = static_cast<std::uint8_t>(**expire);
    if (*traffic) request.remind_traffic = static_cast<std::uint8_t>(**traffic);
    return request;
}

RecordRead<TransferRequest> read_transfer_request(const json::Json& value) {
    static constexpr std::array fields{FieldKeys{"transfer_amount", "transferAmount"}};
    auto values = gather(value, fields);
    if (!values) return fail(values);
    auto amount = detail::required_i64((*values)[0], "transfer_amount");
    if (!amount) return fail(amount);
    return TransferRequest{*amount};
}

// The withdraw method is text, unlike the "method" of read_checkout_request, which is an integer.
RecordRead<WithdrawRequest> read_withdraw_request(const json::Json& value) {
    static constexpr std::array fields{FieldKeys{"withdraw_method", "withdrawMethod"},
                                       FieldKeys{"withdraw_account", "withdrawAccount"}};
    auto values = gather(value, fields);
    if (!values) return fail(values);
    auto method = detail::required_text((*values)[0], "withdraw_method");
    if (!method) return fail(method);
    auto account = detail::required_text((*values)[1], "withdraw_account");
    if (!account) return fail(account);
    return WithdrawRequest{std::move(*method), std::move(*account)};
}

}  // namespace corvent::panel
