#pragma once
// The panel's free-form checkout reply reduced to one of three safe outcomes: paid, a payment page to open, or a
// QR code to show.
#include <expected>

#include "corvent/base/json.hpp"
#include "corvent/panel_service/panel_error.hpp"

namespace corvent::panel {

inline constexpr std::size_t kQrContentLimit = 1024;  // bytes, after trimming

// {"status": "paid"|"redirect"|"qr", "redirect_url": text or null, "qr_content" only for "qr"}.
std::expected<json::Json, PanelError> parse_checkout(const json::Json& reply);

}  // namespace corvent::panel
