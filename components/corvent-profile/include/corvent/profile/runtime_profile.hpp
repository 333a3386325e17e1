#pragma once
// The runtime profile: the committed profile pinned to this connection's
// loopback ports and controller secret and shaped for the connection mode.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvent::profile {

// How a connection reaches the core; the connection runtime uses the same type.
enum class ConnectionMode { SystemProxy, Tun, LocalProxy };

struct RuntimeProfileSettings {
    std::string controller_secret;
    std::uint16_t mixed_port = 0;
    std::uint16_t controller_port = 0;
    ConnectionMode mode = ConnectionMode::SystemProxy;
};

// Why a profile cannot be run. Callers report it as the core's invalid-profile
// error, whose text is "invalid Mihomo profile: " followed by `message`.
struct RuntimeProfileError {
    std::string message;
    friend bool operator==(const RuntimeProfileError&, const RuntimeProfileError&) = default;
};

inline constexpr std::string_view kTunDnsRequirement =
    "TUN mode requires subscription DNS with enable: true and a non-empty nameserver or nameserver-policy";

std::expected<std::string, RuntimeProfileError> rewrite_runtime_profile(const RuntimeProfileSettings& settings,
                                                                        std::string_view profile_text);

}  // namespace corvent::profile
