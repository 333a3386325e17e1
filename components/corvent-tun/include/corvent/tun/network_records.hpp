#pragma once
// What the TUN session sees of the machine's network: adapters, default
// routes, and the identity of its own adapter. Lists keep the order in which
// Windows reported their entries.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/base/json.hpp"
#include "corvent/tun/ip_address.hpp"

namespace corvent::tun {

// The name the runtime profile gives the core's virtual adapter.
inline constexpr std::string_view kTunDeviceName = "quendara-TUN";

// The most adapter data one capture reads from the system.
inline constexpr std::uint32_t kMaxAdapterQueryBytes = 4194304;

struct AdapterState {
    std::uint32_t if_index = 0;       // 0 when the adapter has no IPv4 interface
    std::uint32_t ipv6_if_index = 0;  // 0 when it has no IPv6 interface
    std::uint64_t luid = 0;
    std::string adapter_name;  // "{GUID}"
    std::uint32_t if_type = 0;  // IANA ifType
    bool operational = false;
    std::string friendly_name;
    std::string description;
    std::vector<IpAddress> addresses;
    std::vector<IpAddress> dns_servers;

    bool operator==(const AdapterState&) const = default;

    json::Json to_json() const;
    // Unknown members are ignored.
    static std::expected<AdapterState, std::string> from_json(const json::Json& value);
};

// A route with prefix length 0 or 1. Equality is over all ten fields; it is
// what "a list contains a route" means everywhere.
struct DefaultRoute {
    std::uint16_t family = kFamilyIpv4;
    std::uint32_t if_index = 0;
    std::uint64_t interface_luid = 0;
    IpAddress destination;
    std::uint8_t prefix_length = 0;
    std::uint32_t metric = 0;
    IpAddress next_hop;
    std::uint32_t next_hop_scope_id = 0;
    std::int32_t protocol = 0;
    std::int32_t origin = 0;

    bool operator==(const DefaultRoute&) const = default;

    json::Json to_json() const;
    static std::expected<DefaultRoute, std::string> from_json(const json::Json& value);
};

// The session's adapter once it appeared, copied from its AdapterState.
struct AdapterIdentity {
    std::uint32_t if_index = 0;
    std::uint32_t ipv6_if_index = 0;
    std::uint64_t luid = 0;
    std::string adapter_name;

    static AdapterIdentity of(const AdapterState& adapter);

    // Same non-zero LUID, same non-empty name (ASCII case ignored) and the
    // same two interface indexes.
    bool matches_exactly(const AdapterState& adapter) const;
    // Same LUID, or same name ignoring ASCII case.
    bool matches_loosely(const AdapterState& adapter) const;

    bool operator==(const AdapterIdentity&) const = default;

    json::Json to_json() const;
    static std::expected<AdapterIdentity, std::string> from_json(const json::Json& value);
};

struct NetworkSnapshot {
    std::vector<AdapterState> adapters;
    std::vector<DefaultRoute> routes;

    bool operator==(const NetworkSnapshot&) const = default;

    // First adapter whose friendly name equals `name`, ASCII case ignored.
    const AdapterState* find_adapter_by_name(std::string_view name) const;
    // The routes that belong to `adapter`, in snapshot order.
    std::vector<DefaultRoute> routes_of(const AdapterState& adapter) const;
    // A /0 default, or both /1 halves of one family, on the adapter.
    bool holds_default_route(const AdapterState& adapter) const;
    // Some operational, tunnel-like adapter holds a default route.
    bool tunnel_holds_default_route() const;
    bool contains_route(const DefaultRoute& route) const;

    json::Json to_json() const;
    static std::expected<NetworkSnapshot, std::string> from_json(const json::Json& value);

#ifdef _WIN32
    // The adapters and default routes Windows reports right now; the error is
    // an English diagnostic.
    static std::expected<NetworkSnapshot, std::string> capture();
#endif
};

// The route's interface is the adapter's (LUID and the index of the route's
// family, both non-zero).
bool route_belongs_to(const DefaultRoute& route, const AdapterState& adapter);

enum class RouteHalf { Lower, Upper, Neither };
// 0.0.0.0/1 and ::/1 are the lower halves, 128.0.0.0/1 and 8000::/1 the upper.
RouteHalf default_route_half(const DefaultRoute& route);

// Interface types judged by their names instead of their type.
inline constexpr std::uint32_t kPhysicalIfTypes[] = {6, 71, 117, 144};
inline constexpr std::string_view kTunnelTokens[] = {"wintun", "tunnel", "wireguard", "vpn", "meta"};
inline constexpr std::string_view kLeftoverDescriptionPrefix = "Wintun Userspace Tunnel";

// Not a physical type, or a physical adapter whose names contain a tunnel
// token.
bool is_tunnel_like_adapter(const AdapterState& adapter);
// A Wintun adapter that is down and does not carry the session's own name.
bool is_leftover_wintun_adapter(const AdapterState& adapter, std::string_view device_name);

}  // namespace corvent::tun
