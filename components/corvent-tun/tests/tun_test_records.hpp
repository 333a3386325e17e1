/*
 * Fills adapter and route records from a few arguments plus fixed defaults, with a route copying
 * its interface index and LUID from the adapter passed in, so the two match.
 */
#pragma once
// Small builders for adapters, routes and journals used across the tests.
#include <string>

#include "corvent/tun/network_records.hpp"
#include "corvent/tun/tun_journal.hpp"

namespace corvent::tun::testing {

// Dereferences the parse result unchecked, so `text` must be a valid address.
inline IpAddress ip(const char* text) { return *IpAddress::parse(text); }

inline AdapterState adapter(std::uint32_t index, std::uint64_t luid, std::string friendly_name,
                            std::uint32_t if_type = 6, bool operational = true, std::string description = "Ethernet controller") {
    AdapterState a;
    a.if_index = index;
    a.ipv6_if_index = index;
    a.luid = luid;
    // A one-digit index keeps the first GUID group at eight digits: 7 gives "00000007".
    a.adapter_name = "{0000000" + std::to_string(index) + "-AAAA-BBBB-CCCC-DDDDEEEEFFFF}";
    a.if_type = if_type;
    a.operational = operational;
    a.friendly_name = std::move(friendly_name);
    a.description = std::move(description);
    // The cast keeps the low byte, so indexes 7 and 263 both give 10.0.0.7.
    a.addresses = {IpAddress::v4(10, 0, 0, static_cast<std::uint8_t>(index))};
    return a;
}

// A route of `family` with the given destination and prefix on `owner`.
inline DefaultRoute route_on(const AdapterState& owner, const char* destination, std::uint8_t prefix,
                             std::uint32_t metric = 5) {
    DefaultRoute r;
    r.destination = ip(destination);
    r.family = r.destination.family();
    r.if_index = r.family == kFamilyIpv6 ? owner.ipv6_if_index : owner.if_index;
    r.interface_luid = owner.luid;
    r.prefix_length = prefix;
    r.metric = metric;
    r.next_hop = r.family == kFamilyIpv6 ? ip("::") : ip("0.0.0.0");
    r.protocol = 3;
    r.origin = 0;
    return r;
}

}  // namespace corvent::tun::testing
