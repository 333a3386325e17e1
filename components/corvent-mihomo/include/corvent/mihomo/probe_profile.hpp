#pragma once
// The delay-test probe core's profile, and reading errors out of a core log.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/mihomo/core_error.hpp"

namespace corvent::mihomo {

// A minimal profile that only lets the core test the profile's own proxies:
// local listeners, its DNS and hosts settings, and every connection DIRECT.
std::expected<std::string, CoreError> build_probe_profile(std::string_view profile_text, std::uint16_t mixed_port,
                                                          std::uint16_t controller_port, std::string_view secret);

// The lines of a core log that report errors ("level=error" or "level=fatal").
std::vector<std::string> core_error_lines(std::string_view log_text);

}  // namespace corvent::mihomo
