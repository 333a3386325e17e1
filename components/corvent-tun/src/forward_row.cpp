/*
 * Turns a row of the forwarding table into a DefaultRoute, or nullopt when it is not a default
 * route or its addresses do not fit.
 */
#include "corvent/tun/forward_row.hpp"

namespace corvent::tun {
namespace {

std::optional<IpAddress> to_address(const RowAddress& address) {
    if (address.family == kFamilyIpv4) {
        return IpAddress::v4(address.octets[0], address.octets[1], address.octets[2], address.octets[3]);
    }
    if (address.family == kFamilyIpv6) return IpAddress::v6(address.octets);
    return std::nullopt;
}

}  // namespace

std::optional<DefaultRoute> default_route_from_row(const ForwardRow& row) {
    if (row.prefix_length > 1) return std::nullopt;
    auto destination = to_address(row.destination);
    if (!destination) return std::nullopt;
    if (row.next_hop.family != row.destination.family) return std::nullopt;
    auto next_hop = to_address(row.next_hop);
    if (!next_hop) return std::nullopt;

    DefaultRoute route;
    route.family = row.destination.family;
    route.if_index = row.if_index;
    route.interface_luid = row.interface_luid;
    route.destination = *destination;
    route.prefix_length = row.prefix_length;
    route.metric = row.metric;
    route.next_hop = *next_hop;
    // Only IPv6 addresses have a scope id, so IPv4 stores 0 whatever the row holds.
    route.next_hop_scope_id = row.next_hop.family == kFamilyIpv6 ? row.next_hop.scope_id : 0;
    route.protocol = row.protocol;
    route.origin = row.origin;
    return route;
}

}  // namespace corvent::tun
