#pragma once
// An IPv4 or IPv6 address as Windows reports it, with the text forms the
// journal stores: dotted decimal for IPv4, RFC 5952 for IPv6.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvent::tun {

// Address family numbers as Windows numbers them (AF_INET, AF_INET6).
inline constexpr std::uint16_t kFamilyIpv4 = 2;
inline constexpr std::uint16_t kFamilyIpv6 = 23;

class IpAddress {
public:
    // 0.0.0.0
    IpAddress() = default;

    static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    static IpAddress v4(const std::array<std::uint8_t, 4>& octets);
    static IpAddress v6(const std::array<std::uint8_t, 16>& octets);
    // Eight 16-bit groups, most significant first.
    static IpAddress v6_groups(const std::array<std::uint16_t, 8>& groups);

    // Accepts dotted decimal (no leading zeros) or any standard IPv6 form,
    // including a dotted IPv4 ending; no zone suffix.
    static std::optional<IpAddress> parse(std::string_view text);

    bool is_v4() const { return family_ == kFamilyIpv4; }
    bool is_v6() const { return family_ == kFamilyIpv6; }
    std::uint16_t family() const { return family_; }
    // The first 4 bytes are used for IPv4.
    const std::array<std::uint8_t, 16>& octets() const { return octets_; }
    bool is_unspecified() const;

    std::string to_string() const;

    bool operator==(const IpAddress&) const = default;

private:
    std::uint16_t family_ = kFamilyIpv4;
    std::array<std::uint8_t, 16> octets_{};
};

}  // namespace corvent::tun
