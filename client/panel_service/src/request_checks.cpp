// The argument records' validators and the text rules they share.
#include "corvent/base/ascii.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/panel_service/panel_requests.hpp"

namespace corvent::panel {
namespace {

constexpr std::int64_t kLargestTransfer = 2147483647;

std::unexpected<PanelError> invalid(std::string_view field) { return std::unexpected(PanelError::invalid_input(field)); }

// A trade number may hold "-", a period may not: "T-1" passes here but would fail the next check.
bool is_trade_character(char c) { return ascii::is_alnum(c) || c == '_' || c == '-'; }
bool is_period_character(char c) { return ascii::is_alnum(c) || c == '_'; }

// Trimmed, 1..largest characters and no control character.
bool is_clean_text(std::string_view text, std::size_t largest) {
    const std::string_view trimmed = utf::trim_white_space(text);
    const std::size_t count = character_count(trimmed);
    // Count and control check both look at the trimmed text, so whatever was trimmed off the ends
    // does not matter.
    return count >= 1 && count <= largest && !has_control_character(trimmed);
}

}  // namespace

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. "é" is C3
// A9: C3 counts and A9 does not, giving 1.
std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

bool is_control_character(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Decodes instead of testing bytes: "节" is E8 8A 82, and its byte 8A taken alone would fall into
// the 7F to 9F range.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = utf::next_code_point(text, i);
        if (!c) {
            // A position that does not decode is stepped over by one byte, so the loop still ends.
            ++i;
            continue;
        }
        if (is_control_character(*c)) return true;
    }
    return false;
}

// Measures the trimmed text but changes nothing, so the caller still holds the outer spaces.
// Control characters are not checked here.
Checked check_text(std::string_view text, std::size_t largest, std::string_view field) {
    const std::size_t count = character_count(utf::trim_white_space(text));
    if (count < 1 || count > largest) return invalid(field);
    return {};
}

Checked check_trade_no(std::string_view text) {
    if (!check_text(text, 128, "trade_no")) return invalid("trade_no");
    // Runs over the untrimmed text, so " T-1" passes the length check and fails at its space.
    for (const char c : text) {
        if (!is_trade_character(c)) return invalid("trade_no");
    }
    return {};
}

Checked check_ticket_create(const CreateTicketRequest& request) {
    if (auto checked = check_text(request.subject, 120, "subject"); !checked) return checked;
    if (auto checked = check_text(request.message, 4000, "message"); !checked) return checked;
    if (request.level > 2) return invalid("level");
    return {};
}

// The id comes first, so a record with both a bad id and an empty message reports "id".
Checked check_ticket_reply(const ReplyTicketRequest& request) {
    if (request.id < 1) return invalid("id");
    return check_text(request.message, 4000, "message");
}

Checked check_ticket_close(const CloseTicketRequest& request) {
    if (request.id < 1) return invalid("id");
    return {};
}

Checked check_coupon_request(const CouponCheckRequest& request) {
    if (auto checked = check_text(request.code, 64, "code"); !checked) return checked;
    // An absent plan_id passes; a given one must be at least 1.
    if (request.plan_id && *request.plan_id < 1) return invalid("plan_id");
    return {};
}

Checked check_order_request(const SaveOrderRequest& request) {
    if (request.plan_id < 1) return invalid("plan_id");
    if (!check_text(request.period, 32, "period")) return invalid("period");
    for (const char c : request.period) {
        if (!is_period_character(c)) return invalid("period");
    }
    // No coupon is fine, but a given one that is empty or blank counts zero characters and is
    // refused.
    if (request.coupon_code) return check_text(*request.coupon_code, 64, "coupon_code");
    return {};
}

Checked check_checkout_request(const CheckoutRequest& request) {
    if (auto checked = check_trade_no(request.trade_no); !checked) return checked;
    if (request.method < 1) return invalid("method");
    return {};
}

// Passwords are counted untrimmed, so outer spaces count. The old one needs 1 to 64 characters;
// only the new one has a minimum of 8 and is checked for control characters.
Checked check_password_change(const ChangePasswordRequest& request) {
    const std::size_t old_count = character_count(request.old_password.view());
    if (old_count < 1 || old_count > 64) return invalid("old_password");
    const std::size_t new_count = character_count(request.new_password.view());
    if (new_count < 8 || new_count > 64 || has_control_character(request.new_password.view())) {
        return invalid("new_password");
    }
    // Reached only when both lengths pass, and reported under its own name instead of a field's.
    if (request.new_password == request.old_password) return invalid("same_password");
    return {};
}

// At least one setting must be given, and each given one must be 0 or 1; all failures share one
// name.
Checked check_reminders(const ReminderUpdateRequest& request) {
    if (!request.remind_expire && !request.remind_traffic) return invalid("reminder");
    if (request.remind_expire && *request.remind_expire > 1) return invalid("reminder");
    if (request.remind_traffic && *request.remind_traffic > 1) return invalid("reminder");
    return {};
}

Checked check_transfer(const TransferRequest& request) {
    if (request.transfer_amount < 1 || request.transfer_amount > kLargestTransfer) return invalid("transfer_amount");
    return {};
}

// Uses the stricter text rule, so unlike in check_text a control character inside the trimmed text
// is refused.
Checked check_withdraw(const WithdrawRequest& request) {
    if (!is_clean_text(request.withdraw_method, 32)) return invalid("withdraw_method");
    if (!is_clean_text(request.withdraw_account, 128)) return invalid("withdraw_account");
    return {};
}

}  // namespace corvent::panel
