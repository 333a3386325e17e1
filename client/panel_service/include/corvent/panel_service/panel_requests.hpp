#pragma once
// The argument records the page sends to the panel commands, their readers and their validators.
//
// A reader takes the value of the invoke argument "request": an object whose fields may use the snake_case key
// or (for two-word names) the camelCase one, or an array of the fields in order. A reading error names the key
// and the expected type, never the value, so no password comes back in a text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"
#include "corvent/base/secret_buffer.hpp"
#include "corvent/panel_service/panel_error.hpp"

namespace corvent::panel {

template <typename T>
using RecordRead = std::expected<T, std::string>;

struct PageRequest {
    std::uint32_t page = 1;
};
struct TicketDetailRequest {
    std::int64_t id = 0;
};
struct CloseTicketRequest {
    std::int64_t id = 0;
};
struct CancelOrderRequest {
    std::string trade_no;
};
struct CreateTicketRequest {
    std::string subject;
    std::uint8_t level = 0;
    std::string message;
};
struct ReplyTicketRequest {
    std::int64_t id = 0;
    std::string message;
};
struct CouponCheckRequest {
    std::string code;
    std::optional<std::int64_t> plan_id;
};
struct SaveOrderRequest {
    std::int64_t plan_id = 0;
    std::string period;
    std::optional<std::string> coupon_code;
};
struct CheckoutRequest {
    std::string trade_no;
    std::int64_t method = 0;
};
struct ChangePasswordRequest {
    secret::SecretText old_password;
    secret::SecretText new_password;
};
struct ReminderUpdateRequest {
    std::optional<std::uint8_t> remind_expire;
    std::optional<std::uint8_t> remind_traffic;
};
struct TransferRequest {
    std::int64_t transfer_amount = 0;
};
struct WithdrawRequest {
    std::string withdraw_method;
    std::string withdraw_account;
};

RecordRead<PageRequest> read_page_request(const json::Json& value);
RecordRead<TicketDetailRequest> read_ticket_detail_request(const json::Json& value);
RecordRead<CloseTicketRequest> read_close_ticket_request(const json::Json& value);
RecordRead<CancelOrderRequest> read_cancel_order_request(const json::Json& value);
RecordRead<CreateTicketRequest> read_create_ticket_request(const json::Json& value);
RecordRead<ReplyTicketRequest> read_reply_ticket_request(const json::Json& value);
RecordRead<CouponCheckRequest> read_coupon_check_request(const json::Json& value);
RecordRead<SaveOrderRequest> read_save_order_request(const json::Json& value);
RecordRead<CheckoutRequest> read_checkout_request(const json::Json& value);
RecordRead<ChangePasswordRequest> read_change_password_request(const json::Json& value);
RecordRead<ReminderUpdateRequest> read_reminder_update_request(const json::Json& value);
RecordRead<TransferRequest> read_transfer_request(const json::Json& value);
RecordRead<WithdrawRequest> read_withdraw_request(const json::Json& value);

// Validators: nothing, or InvalidInput with the field word of the first failing test.
using Checked = std::expected<void, PanelError>;

// The text trimmed of white space has 1 to `largest` characters.
Checked check_text(std::string_view text, std::size_t largest, std::string_view field);
// check_text with 128, then only 0-9, A-Z, a-z, "_" and "-" in the untrimmed text.
Checked check_trade_no(std::string_view text);
Checked check_ticket_create(const CreateTicketRequest& request);
Checked check_ticket_reply(const ReplyTicketRequest& request);
Checked check_ticket_close(const CloseTicketRequest& request);
Checked check_coupon_request(const CouponCheckRequest& request);
Checked check_order_request(const SaveOrderRequest& request);
Checked check_checkout_request(const CheckoutRequest& request);
Checked check_password_change(const ChangePasswordRequest& request);
Checked check_reminders(const ReminderUpdateRequest& request);
Checked check_transfer(const TransferRequest& request);
Checked check_withdraw(const WithdrawRequest& request);

// Text helpers the validators and readers share: characters are Unicode scalar values.
std::size_t character_count(std::string_view text);
bool is_control_character(char32_t c);
bool has_control_character(std::string_view text);

}  // namespace corvent::panel
