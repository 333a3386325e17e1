#pragma once
// One readiness attempt of a starting core: its mixed proxy port accepts a
// connection and its external controller answers `GET /version` with 200 for
// the controller secret.
#include <cstdint>
#include <string_view>

namespace corvent::mihomo {

bool core_ports_ready(std::uint16_t mixed_port, std::uint16_t controller_port, std::string_view controller_secret);

}  // namespace corvent::mihomo
