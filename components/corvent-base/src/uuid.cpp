#include "corvent/base/uuid.hpp"

#include <array>
#include <cstdint>

#include "corvent/base/crypto.hpp"

namespace corvent::uuid {

std::string new_v4() {
    std::array<std::uint8_t, 16> bytes{};
    crypto::random_bytes(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    const std::string hex = crypto::to_hex(bytes);
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' + hex.substr(20);
}

}  // namespace corvent::uuid
