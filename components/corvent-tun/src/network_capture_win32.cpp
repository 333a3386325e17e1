// winsock2.h must come before windows.h.
#include "corvent/tun/windows_network.hpp"

#include <cstring>
#include <memory>
#include <vector>

#include "corvent/base/utf.hpp"
#include "corvent/tun/adapter_text.hpp"
#include "corvent/tun/tun_platform.hpp"

namespace corvent::tun {
namespace windows {
namespace {

// A null pointer from Windows becomes an empty string, so callers need no test of their own.
std::string wide_text(const wchar_t* text) { return text == nullptr ? std::string() : utf::from_wide(text); }

// Walks one of the adapter's address lists (unicast, DNS servers).
template <typename Entry>
std::vector<IpAddress> addresses_in(const Entry* entry) {
    std::vector<IpAddress> addresses;
    for (; entry != nullptr; entry = entry->Next) {
        // Entries that are neither IPv4 nor IPv6, or too short for their family, convert to
        // nothing and are left out, so the result can be shorter than the list.
        if (auto address = address_from_socket_address(entry->Address)) addresses.push_back(*address);
    }
    return addresses;
}

// Flattens the SOCKADDR_INET union into plain bytes, choosing the arm by si_family because the
// other arm has no meaning. IPv4 fills the first four octets and IPv6 all sixteen; for another
// family just the family value is carried over.
RowAddress row_address(const SOCKADDR_INET& address) {
    RowAddress out;
    out.family = address.si_family;
    if (address.si_family == AF_INET) {
        std::memcpy(out.octets.data(), &address.Ipv4.sin_addr, 4);
    } else if (address.si_family == AF_INET6) {
        std::memcpy(out.octets.data(), &address.Ipv6.sin6_addr, 16);
        out.scope_id = address.Ipv6.sin6_scope_id;
    }
    return out;
}

// Owns the table GetIpForwardTable2 hands out.
struct ForwardTableDeleter {
    void operator()(MIB_IPFORWARD_TABLE2* table) const { FreeMibTable(table); }
};

// 8-byte aligned storage for the adapter list.
struct AdapterBuffer {
    // Rounds up to whole 8-byte words so the storage is never smaller than asked: 15 bytes give
    // (15 + 7) / 8 = 2 words, and 16 bytes also give 2.
    explicit AdapterBuffer(ULONG size) : words((size + 7) / 8) {}
    IP_ADAPTER_ADDRESSES* get() { return reinterpret_cast<IP_ADAPTER_ADDRESSES*>(words.data()); }
    std::vector<std::uint64_t> words;
};

}  // namespace

// Copies the raw address bytes, which stay in network order. The result is nullopt for a null
// pointer, a family other than IPv4 or IPv6, or a length too small for the family's structure.
std::optional<IpAddress> address_from_socket_address(const SOCKET_ADDRESS& address) {
    const sockaddr* raw = address.lpSockaddr;
    if (raw == nullptr) return std::nullopt;
    // The length is tested before the cast, since reading sin_addr from a shorter structure would
    // run past its end.
    if (raw->sa_family == AF_INET && address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in))) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(raw);
        std::array<std::uint8_t, 4> octets{};
        std::memcpy(octets.data(), &v4->sin_addr, 4);
        return IpAddress::v4(octets);
    }
    if (raw->sa_family == AF_INET6 && address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in6))) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(raw);
        std::array<std::uint8_t, 16> octets{};
        std::memcpy(octets.data(), &v6->sin6_addr, 16);
        return IpAddress::v6(octets);
    }
    return std::nullopt;
}

// Copies out what is needed from one entry, because the strings and lists it points to live in the
// query buffer and vanish with it.
AdapterState adapter_from_entry(const IP_ADAPTER_ADDRESSES& entry) {
    AdapterState adapter;
    adapter.if_index = entry.IfIndex;
    adapter.ipv6_if_index = entry.Ipv6IfIndex;
    adapter.luid = entry.Luid.Value;
    adapter.adapter_name = entry.AdapterName == nullptr ? std::string() : utf8_lossy(entry.AdapterName);
    adapter.if_type = entry.IfType;
    adapter.operational = entry.OperStatus == IfOperStatusUp;
    adapter.friendly_name = wide_text(entry.FriendlyName);
    adapter.description = wide_text(entry.Description);
    adapter.addresses = addresses_in(entry.FirstUnicastAddress);
    adapter.dns_servers = addresses_in(entry.FirstDnsServerAddress);
    return adapter;
}

// Repeats the query until its answer fits. The adapter list can grow between two calls, so a size
// reported by one call may be too small for the next; hence a bounded loop instead of a single
// retry.
std::expected<std::vector<AdapterState>, std::string> query_adapters(const AdapterQuery& query) {
    ULONG size = kInitialAdapterBufferSize;
    auto buffer = std::make_unique<AdapterBuffer>(size);
    for (int call = 1;; ++call) {
        const ULONG result = query(buffer->get(), &size);
        if (result == ERROR_BUFFER_OVERFLOW) {
            // The reported size is checked before it is used for an allocation: zero bytes, or
            // more than the limit, ends the attempt.
            if (size == 0 || size > kMaxAdapterBufferSize) return std::unexpected(std::string("adapter address buffer is out of bounds"));
            // Leaves before allocating a buffer that no further call would fill; the overflow is
            // then reported as the error.
            if (call == kMaxAdapterQueryCalls) break;
            buffer = std::make_unique<AdapterBuffer>(size);
            continue;
        }
        if (result != NO_ERROR) return std::unexpected("GetAdaptersAddresses failed: " + std::to_string(result));
        std::vector<AdapterState> adapters;
        for (const IP_ADAPTER_ADDRESSES* entry = buffer->get(); entry != nullptr; entry = entry->Next) {
            adapters.push_back(adapter_from_entry(*entry));
        }
        return adapters;
    }
    return std::unexpected("GetAdaptersAddresses failed: " + std::to_string(ERROR_BUFFER_OVERFLOW));
}

std::expected<std::vector<DefaultRoute>, std::string> query_default_routes(const RouteTableQuery& query) {
    MIB_IPFORWARD_TABLE2* raw_table = nullptr;
    const DWORD result = query(&raw_table);
    if (result != NO_ERROR) return std::unexpected("GetIpForwardTable2 failed: " + std::to_string(result));
    if (raw_table == nullptr) return std::unexpected(std::string("GetIpForwardTable2 returned a null table"));
    // From here on the table is freed on every way out, including an exception while the routes
    // are collected.
    std::unique_ptr<MIB_IPFORWARD_TABLE2, ForwardTableDeleter> table(raw_table);
    std::vector<DefaultRoute> routes;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        // The table holds all kinds of routes; rows that do not convert to a DefaultRoute are
        // skipped, so an empty result is a success.
        if (auto route = default_route_from_row(table->Table[i])) routes.push_back(*route);
    }
    return routes;
}

ForwardRow forward_row_from(const MIB_IPFORWARD_ROW2& row) {
    ForwardRow out;
    out.destination = row_address(row.DestinationPrefix.Prefix);
    out.prefix_length = row.DestinationPrefix.PrefixLength;
    out.next_hop = row_address(row.NextHop);
    out.if_index = row.InterfaceIndex;
    out.interface_luid = row.InterfaceLuid.Value;
    out.metric = row.Metric;
    out.protocol = static_cast<std::int32_t>(row.Protocol);
    out.origin = static_cast<std::int32_t>(row.Origin);
    return out;
}

std::optional<DefaultRoute> default_route_from_row(const MIB_IPFORWARD_ROW2& row) {
    // The tun:: qualifier is needed: inside this namespace the plain name finds the
    // MIB_IPFORWARD_ROW2 overload, which hides the outer one taking a ForwardRow.
    return tun::default_route_from_row(forward_row_from(row));
}

}  // namespace windows

std::expected<NetworkSnapshot, std::string> NetworkSnapshot::capture() {
    NetworkSnapshot snapshot;
    // AF_UNSPEC asks for both families, and no flag skips unicast or DNS server addresses, because
    // adapter_from_entry reads both lists.
    auto adapters = windows::query_adapters([](IP_ADAPTER_ADDRESSES* buffer, ULONG* size) {
        return GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_GATEWAYS, nullptr, buffer, size);
    });
    if (!adapters) return std::unexpected(adapters.error());
    snapshot.adapters = std::move(*adapters);

    auto routes = windows::query_default_routes(
        [](MIB_IPFORWARD_TABLE2** table) { return GetIpForwardTable2(AF_UNSPEC, table); });
    // A snapshot with adapters but no route table would look like a machine without default
    // routes, so either failure fails the whole capture.
    if (!routes) return std::unexpected(routes.error());
    snapshot.routes = std::move(*routes);
    return snapshot;
}

namespace {

class WindowsNetworkObserver final : public NetworkObserver {
public:
    std::expected<NetworkSnapshot, std::string> capture() override { return NetworkSnapshot::capture(); }
};

}  // namespace

NetworkObserver& system_network_observer() {
    static WindowsNetworkObserver observer;
    return observer;
}

}  // namespace corvent::tun
