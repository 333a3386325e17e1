#pragma once
// The Windows queries behind the TUN session's interfaces. Windows only.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corvent/tun/forward_row.hpp"
#include "corvent/tun/network_records.hpp"

namespace corvent::tun::windows {

inline constexpr ULONG kInitialAdapterBufferSize = 16384;
inline constexpr ULONG kMaxAdapterBufferSize = kMaxAdapterQueryBytes;
inline constexpr int kMaxAdapterQueryCalls = 8;

// GetAdaptersAddresses with its family and flags fixed: fills the buffer
// and updates the size.
using AdapterQuery = std::function<ULONG(IP_ADAPTER_ADDRESSES* buffer, ULONG* size)>;

// The adapters as `query` reports them, growing the buffer only when asked.
std::expected<std::vector<AdapterState>, std::string> query_adapters(const AdapterQuery& query);
// GetIpForwardTable2 with its family fixed: the result code, and the table
// that FreeMibTable releases.
using RouteTableQuery = std::function<DWORD(MIB_IPFORWARD_TABLE2** table)>;
// The default routes of the table `query` hands out, in table order.
std::expected<std::vector<DefaultRoute>, std::string> query_default_routes(const RouteTableQuery& query);
AdapterState adapter_from_entry(const IP_ADAPTER_ADDRESSES& entry);
// An IPv4 address of at least 16 bytes or an IPv6 one of at least 28.
std::optional<IpAddress> address_from_socket_address(const SOCKET_ADDRESS& address);
ForwardRow forward_row_from(const MIB_IPFORWARD_ROW2& row);
std::optional<DefaultRoute> default_route_from_row(const MIB_IPFORWARD_ROW2& row);

// OpenProcess, GetProcessTimes and GetExitCodeProcess: the creation time of
// a running process, nullopt when none runs under `pid`.
std::expected<std::optional<std::uint64_t>, std::string> process_identity(std::uint32_t pid);

}  // namespace corvent::tun::windows
#endif
