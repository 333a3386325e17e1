#pragma once
// The rules every operator origin must pass: https origins under the allowed host suffixes, and plain-HTTP
// fallback origins on the primary's path.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "corvent/auth/panel_auth_error.hpp"
#include "corvent/base/url.hpp"

namespace corvent::auth {

// True when the host, ASCII-lower-cased, equals a suffix or ends with "." and a suffix.
bool host_matches_suffixes(std::string_view host, std::span<const std::string> suffixes);

// An https URL without user info, query or fragment, on port 443, whose host passes the suffix rule.
// A parse failure or any breach but the scheme is InvalidOrigin; another scheme is InsecureOrigin.
std::expected<Url, PanelAuthError> validate_https_origin(std::string_view text, std::span<const std::string> suffixes);

// An http URL without user info, query or fragment, whose path is exactly required_path, on any port, whose
// host is an IP address or passes the suffix rule. Every failure is InvalidOrigin.
std::expected<Url, PanelAuthError> validate_http_origin(std::string_view text, std::string_view required_path,
                                                        std::span<const std::string> suffixes);

}  // namespace corvent::auth
