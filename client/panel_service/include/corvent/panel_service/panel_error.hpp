#pragma once
// The one error of every account panel request, the code word the page receives for it, and the reading of the
// panel's error replies (which statuses mean what, and which server sentences the page may show).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvent::panel {

struct PanelError {
    enum class Kind {
        InvalidBaseUrl,
        InvalidAuthorization,
        ClientSetup,
        Timeout,
        Network,
        RedirectRejected,
        AuthRejected,
        OpenTicketExists,
        WrongPassword,
        ValidationRejected,
        PermissionDenied,
        RateLimited,
        HttpStatus,  // with status
        ResponseTooLarge,
        InvalidResponse,
        InvalidInput,  // with the field word in text
        OperationRejected,
        UnsafeCheckoutResponse,
        Message,  // a server sentence that passed displayable_server_message, in text
    };

    Kind kind = Kind::Network;
    std::uint16_t status = 0;
    std::string text;

    static PanelError of(Kind kind) { return {kind, 0, {}}; }
    static PanelError http_status(std::uint16_t status) { return {Kind::HttpStatus, status, {}}; }
    static PanelError invalid_input(std::string_view field) { return {Kind::InvalidInput, 0, std::string(field)}; }
    static PanelError message(std::string text) { return {Kind::Message, 0, std::move(text)}; }

    std::string display() const;

    friend bool operator==(const PanelError&, const PanelError&) = default;
};

// "invalid_base_url", ..., "http_status:502", "invalid_input:trade_no", or the server's sentence itself.
std::string panel_error_code(const PanelError& error);

// A server text the page may show: trimmed, 1 to 80 characters, at least one CJK ideograph, no control
// character, no "<", ">" or backquote and no "://". Nothing otherwise.
std::optional<std::string> displayable_server_message(std::string_view text);

// What a non-2xx, non-redirect reply means, from its status and (JSON) body.
PanelError classify_error_status(std::uint16_t status, std::string_view body);

}  // namespace corvent::panel
