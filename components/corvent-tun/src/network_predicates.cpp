/*
 * Answers questions about a captured network state: which adapter owns a route, whether an adapter
 * looks like a tunnel, and whether it carries the default route. The snapshot methods build on the
 * free predicates: routes_of selects by route_belongs_to, holds_default_route examines that
 * selection, and tunnel_holds_default_route combines the result with the adapter's own traits.
 * Nothing here queries the system or changes the records, so an answer is only as fresh as the
 * snapshot.
 */
#include <algorithm>

#include "corvent/base/ascii.hpp"
#include "corvent/tun/network_records.hpp"

namespace corvent::tun {
namespace {

bool is_default_destination(const DefaultRoute& route) {
    if (route.family == kFamilyIpv4) return route.destination.is_v4() && route.destination.is_unspecified();
    if (route.family == kFamilyIpv6) return route.destination.is_v6() && route.destination.is_unspecified();
    return false;
}

}  // namespace

// Both the LUID and the interface index must agree, and zero in either route field never matches.
// The index is compared per family: with if_index 12 and ipv6_if_index 0, an IPv6 route on index
// 12 does not belong to the adapter.
bool route_belongs_to(const DefaultRoute& route, const AdapterState& adapter) {
    if (route.interface_luid == 0 || route.interface_luid != adapter.luid) return false;
    const std::uint32_t index = route.family == kFamilyIpv6 ? adapter.ipv6_if_index : adapter.if_index;
    return route.if_index != 0 && route.if_index == index;
}

RouteHalf default_route_half(const DefaultRoute& route) {
    if (route.prefix_length != 1) return RouteHalf::Neither;
    const IpAddress& d = route.destination;
    if (route.family == kFamilyIpv4 && d.is_v4()) {
        if (d == IpAddress::v4(0, 0, 0, 0)) return RouteHalf::Lower;
        if (d == IpAddress::v4(128, 0, 0, 0)) return RouteHalf::Upper;
    } else if (route.family == kFamilyIpv6 && d.is_v6()) {
        if (d == IpAddress::v6_groups({0, 0, 0, 0, 0, 0, 0, 0})) return RouteHalf::Lower;
        if (d == IpAddress::v6_groups({0x8000, 0, 0, 0, 0, 0, 0, 0})) return RouteHalf::Upper;
    }
    return RouteHalf::Neither;
}

bool is_tunnel_like_adapter(const AdapterState& adapter) {
    // An interface type outside the physical list is enough; names are searched only for the
    // listed types, where a tunnel driver may present itself as ordinary hardware.
    if (std::find(std::begin(kPhysicalIfTypes), std::end(kPhysicalIfTypes), adapter.if_type) == std::end(kPhysicalIfTypes)) {
        return true;
    }
    const std::string names = ascii::lower(adapter.friendly_name + " " + adapter.description);
    return std::any_of(std::begin(kTunnelTokens), std::end(kTunnelTokens),
                       [&](std::string_view token) { return names.find(token) != std::string::npos; });
}

// An adapter that is up, or that bears the given device name, is never a leftover, whatever its
// description says.
bool is_leftover_wintun_adapter(const AdapterState& adapter, std::string_view device_name) {
    return !adapter.operational && ascii::istarts_with(adapter.description, kLeftoverDescriptionPrefix) &&
           !ascii::iequals(adapter.friendly_name, device_name);
}

AdapterIdentity AdapterIdentity::of(const AdapterState& adapter) {
    return {adapter.if_index, adapter.ipv6_if_index, adapter.luid, adapter.adapter_name};
}

// Demands every field, and refuses an identity with a zero LUID or empty name, so a blank record
// cannot match a blank adapter.
bool AdapterIdentity::matches_exactly(const AdapterState& adapter) const {
    return luid != 0 && luid == adapter.luid && !adapter_name.empty() &&
           ascii::iequals(adapter_name, adapter.adapter_name) && if_index == adapter.if_index &&
           ipv6_if_index == adapter.ipv6_if_index;
}

// Either field suffices. This suits checks where missing a related adapter would be worse than
// matching one too many.
bool AdapterIdentity::matches_loosely(const AdapterState& adapter) const {
    return luid == adapter.luid || ascii::iequals(adapter_name, adapter.adapter_name);
}

const AdapterState* NetworkSnapshot::find_adapter_by_name(std::string_view name) const {
    auto it = std::find_if(adapters.begin(), adapters.end(),
                           [&](const AdapterState& a) { return ascii::iequals(a.friendly_name, name); });
    return it == adapters.end() ? nullptr : &*it;
}

std::vector<DefaultRoute> NetworkSnapshot::routes_of(const AdapterState& adapter) const {
    std::vector<DefaultRoute> owned;
    std::copy_if(routes.begin(), routes.end(), std::back_inserter(owned),
                 [&](const DefaultRoute& r) { return route_belongs_to(r, adapter); });
    return owned;
}

bool NetworkSnapshot::holds_default_route(const AdapterState& adapter) const {
    const std::vector<DefaultRoute> owned = routes_of(adapter);
    if (std::any_of(owned.begin(), owned.end(),
                    [](const DefaultRoute& r) { return r.prefix_length == 0 && is_default_destination(r); })) {
        return true;
    }
    // Halves pair up only within one family.
    for (const std::uint16_t family : {kFamilyIpv4, kFamilyIpv6}) {
        bool lower = false, upper = false;
        for (const DefaultRoute& r : owned) {
            if (r.family != family) continue;
            const RouteHalf half = default_route_half(r);
            lower = lower || half == RouteHalf::Lower;
            upper = upper || half == RouteHalf::Upper;
        }
        if (lower && upper) return true;
    }
    return false;
}

bool NetworkSnapshot::tunnel_holds_default_route() const {
    return std::any_of(adapters.begin(), adapters.end(), [&](const AdapterState& a) {
        return a.operational && is_tunnel_like_adapter(a) && holds_default_route(a);
    });
}

bool NetworkSnapshot::contains_route(const DefaultRoute& route) const {
    return std::find(routes.begin(), routes.end(), route) != routes.end();
}

}  // namespace corvent::tun
