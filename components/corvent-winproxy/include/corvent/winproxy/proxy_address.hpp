#pragma once
// Proxy addresses as they appear in ProxyServer entries and AutoConfigURL,
// parsed strictly enough to tell whether they still name our listener.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvent::winproxy {

struct ProxyAddress {
    std::string host;  // as written, brackets removed
    std::uint16_t port = 0;

    bool operator==(const ProxyAddress&) const = default;
};

// std::nullopt for anything that cannot be read with certainty.
std::optional<ProxyAddress> parse_proxy_address(std::string_view text);

// Same port, and the same host text or both hosts loopback.
bool address_matches_listener(const ProxyAddress& candidate, std::string_view listener);

bool is_loopback_host(std::string_view host);

}  // namespace corvent::winproxy
