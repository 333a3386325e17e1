// The code words of the panel errors, the server sentence filter and the meaning of an error status.
#include "corvent/panel_service/panel_error.hpp"

#include "corvent/base/json.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/panel_service/panel_requests.hpp"

namespace corvent::panel {
namespace {

using Kind = PanelError::Kind;

// Turns panel failures into the short texts that callers receive, and decides when a sentence from
// the server may stand in for a code. classify_error_status derives a PanelError from the status
// and the JSON body, using server_error for the statuses whose sentence may be shown.
// panel_error_code then renders the error as text. The message views point into the parsed
// document, so they hold only while that document lives; a sentence that is kept is copied into
// the error.
constexpr std::size_t kMessageLimit = 80;  // characters
// Server wording for "an unclosed ticket exists". It is matched as a substring, so text around it
// does not matter, but other wording would no longer be recognized.
constexpr std::string_view kOpenTicket = "存在未关闭的工单";
constexpr std::string_view kOldPassword = "旧密码";

// Message has no fixed word because panel_error_code returns its text directly. Without a default
// label, compilers can warn about a new Kind that has no word; the return after the switch serves
// values outside the enumeration.
std::string_view word_of(Kind kind) {
    switch (kind) {
        case Kind::InvalidBaseUrl: return "invalid_base_url";
        case Kind::InvalidAuthorization: return "invalid_authorization";
        case Kind::ClientSetup: return "client_setup";
        case Kind::Timeout: return "timeout";
        case Kind::Network: return "network";
        case Kind::RedirectRejected: return "redirect_rejected";
        case Kind::AuthRejected: return "auth_rejected";
        case Kind::OpenTicketExists: return "open_ticket_exists";
        case Kind::WrongPassword: return "wrong_password";
        case Kind::ValidationRejected: return "validation_rejected";
        case Kind::PermissionDenied: return "permission_denied";
        case Kind::RateLimited: return "rate_limited";
        case Kind::HttpStatus: return "http_status";
        case Kind::ResponseTooLarge: return "response_too_large";
        case Kind::InvalidResponse: return "invalid_response";
        case Kind::InvalidInput: return "invalid_input";
        case Kind::OperationRejected: return "operation_rejected";
        case Kind::UnsafeCheckoutResponse: return "unsafe_checkout_response";
        case Kind::Message: return {};
    }
    return "network";
}

// next_code_point moves i forward, which is why the loop has no increment. Bytes that do not
// decode end the search with false. Latin letters, digits and punctuation alone do not count.
bool has_ideograph(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = utf::next_code_point(text, i);
        if (!c) return false;
        if (*c >= 0x4E00 && *c <= 0x9FA5) return true;
    }
    return false;
}

// The reply's "message" when it is a JSON object holding a string there; "" otherwise. The whole document is
// kept for the "msg" fallback.
std::string_view message_of(const json::Json* document) {
    if (!document || !document->is_object()) return {};
    const json::Json* message = json::find_member(*document, "message");
    return message && message->is_string() ? std::string_view(message->get_ref<const std::string&>()) : "";
}

// The old password test looks only at "message". The "msg" fallback is read only when "message" is
// empty, so a message that the filter refuses leads to the bare status and not to "msg".
PanelError server_error(std::uint16_t status, const json::Json* document, std::string_view message) {
    if (message.find(kOldPassword) != std::string_view::npos) return PanelError::of(Kind::WrongPassword);
    std::string_view candidate = message;
    if (candidate.empty() && document && document->is_object()) {
        const json::Json* msg = json::find_member(*document, "msg");
        if (msg && msg->is_string()) candidate = msg->get_ref<const std::string&>();
    }
    if (auto shown = displayable_server_message(candidate)) return PanelError::message(std::move(*shown));
    return PanelError::http_status(status);
}

bool holds(std::string_view message, std::string_view part) { return message.find(part) != std::string_view::npos; }

}  // namespace

std::string PanelError::display() const { return panel_error_code(*this); }

// Status 502 gives "http_status:502", while a server sentence is returned without a prefix. The
// kinds with a status or text of their own must be handled before word_of, which knows only the
// fixed word.
std::string panel_error_code(const PanelError& error) {
    switch (error.kind) {
        case Kind::HttpStatus: return "http_status:" + std::to_string(error.status);
        case Kind::InvalidInput: return "invalid_input:" + error.text;
        case Kind::Message: return error.text;
        default: return std::string(word_of(error.kind));
    }
}

// Returns the trimmed sentence or nothing; a text that breaks one rule is refused whole, not
// cleaned. UTF-8 validity comes first because the later steps work on characters.
std::optional<std::string> displayable_server_message(std::string_view text) {
    if (!utf::is_valid_utf8(text)) return std::nullopt;
    const std::string_view trimmed = utf::trim_white_space(text);
    // The limit counts characters, not bytes: 80 ideographs take 240 bytes in UTF-8 and still fit.
    if (trimmed.empty() || character_count(trimmed) > kMessageLimit) return std::nullopt;
    // One ideograph is required, so a purely English text such as "Server Error" is refused and
    // the caller falls back to a code.
    if (!has_ideograph(trimmed) || has_control_character(trimmed)) return std::nullopt;
    if (trimmed.find_first_of("<>`") != std::string_view::npos) return std::nullopt;
    if (trimmed.find("://") != std::string_view::npos) return std::nullopt;
    return std::string(trimmed);
}

// A body that is not valid JSON leaves the document null and the message empty, so the status
// alone decides: a 400 with an HTML page becomes "http_status:400".
PanelError classify_error_status(std::uint16_t status, std::string_view body) {
    const auto parsed = json::parse_strict(body);
    const json::Json* document = parsed ? &*parsed : nullptr;
    const std::string_view message = message_of(document);
    switch (status) {
        case 400:
            // This test must precede server_error, because the sentence would pass the display
            // filter and come out as a Message, losing its own code.
            if (holds(message, kOpenTicket)) return PanelError::of(Kind::OpenTicketExists);
            return server_error(status, document, message);
        case 401: return PanelError::of(Kind::AuthRejected);
        case 403:
            // The phrases say "not logged in" and "login has expired", the latter in two
            // spellings. They mark a lost session, which is reported like a 401 and not as a
            // missing permission.
            if (holds(message, "未登录") || holds(message, "登陆已过期") || holds(message, "登录已过期")) {
                return PanelError::of(Kind::AuthRejected);
            }
            return PanelError::of(Kind::PermissionDenied);
        case 409:
            if (holds(message, kOpenTicket)) return PanelError::of(Kind::OpenTicketExists);
            return PanelError::http_status(status);
        case 422:
            if (holds(message, kOldPassword)) return PanelError::of(Kind::WrongPassword);
            return PanelError::of(Kind::ValidationRejected);
        case 429: return PanelError::of(Kind::RateLimited);
        // 400 and 500 are the only statuses whose server sentence can be shown. The open ticket
        // phrase is not looked for here, so on a 500 it comes out as an ordinary Message.
        case 500: return server_error(status, document, message);
        default: return PanelError::http_status(status);
    }
}

}  // namespace corvent::panel
