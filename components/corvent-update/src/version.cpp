/*
 * Converts between dotted version text and three numbers. Parsing accepts exactly three decimal
 * parts of one to nine digits and answers nullopt for anything else, signs and spaces included.
 */
#include "corvent/update/version.hpp"

#include <array>

namespace corvent::update {
namespace {

constexpr std::size_t kMaxDigits = 9;  // 999999999 always fits 32 bits

std::optional<std::uint32_t> read_part(std::string_view part) {
    if (part.empty() || part.size() > kMaxDigits) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    std::array<std::uint32_t, 3> parts{};
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const auto dot = text.find('.');
        const bool last = index + 1 == parts.size();
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        const auto value = read_part(text.substr(0, dot));
        if (!value) return std::nullopt;
        parts[index] = *value;
        text = last ? std::string_view{} : text.substr(dot + 1);
    }
    return Version{parts[0], parts[1], parts[2]};
}

std::string format_version(Version version) {
    // Leading zeros don't survive a round trip: "01.0.026" is read as 1, 0, 26 and written as
    // "1.0.26".
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

}  // namespace corvent::update
