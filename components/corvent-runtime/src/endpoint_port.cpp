/*
 * Reads the port after the last colon of an endpoint, so "[::1]:7890" gives 7890, and returns
 * nullopt when no valid number follows.
 */
#include "corvent/runtime/endpoint_port.hpp"

namespace corvent::runtime {

std::optional<std::uint16_t> endpoint_port(std::string_view endpoint) {
    const auto colon = endpoint.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view digits = endpoint.substr(colon + 1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so value stays at or below 655359 and cannot overflow.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace corvent::runtime
