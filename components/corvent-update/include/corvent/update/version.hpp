#pragma once
// Client versions "major.minor.patch": reading, writing and their order.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvent::update {

struct Version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;

    // Major first, then minor, then patch.
    friend auto operator<=>(const Version&, const Version&) = default;
};

// Exactly three parts joined by "."; each 1 to 9 ASCII digits (leading zeros
// allowed). Anything else is not a version.
std::optional<Version> parse_version(std::string_view text);

// Decimal without leading zeros, joined by ".".
std::string format_version(Version version);

}  // namespace corvent::update
