#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvent::runtime {

// The port of an endpoint text ("127.0.0.1:7899", "[::1]:7899"): the decimal
// number after the last colon, an optional leading "+" allowed.
std::optional<std::uint16_t> endpoint_port(std::string_view endpoint);

}  // namespace corvent::runtime
