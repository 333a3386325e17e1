#pragma once
// One row of the IP forward table, in the fields the session keeps, so that
// the rule that picks default routes can be checked on every platform.
#include <array>
#include <cstdint>
#include <optional>

#include "corvent/tun/network_records.hpp"

namespace corvent::tun {

struct RowAddress {
    std::uint16_t family = 0;  // AF_INET (2), AF_INET6 (23) or anything else
    std::array<std::uint8_t, 16> octets{};  // IPv4 in the first four bytes
    std::uint32_t scope_id = 0;  // IPv6 only
};

struct ForwardRow {
    RowAddress destination;
    std::uint8_t prefix_length = 0;
    RowAddress next_hop;
    std::uint32_t if_index = 0;
    std::uint64_t interface_luid = 0;
    std::uint32_t metric = 0;
    std::int32_t protocol = 0;
    std::int32_t origin = 0;
};

// A route only for a /0 or /1 destination of IPv4 or IPv6 whose next hop is
// of the same family.
std::optional<DefaultRoute> default_route_from_row(const ForwardRow& row);

}  // namespace corvent::tun
