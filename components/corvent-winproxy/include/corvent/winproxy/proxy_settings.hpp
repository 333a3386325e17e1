#pragma once
// The five WinINet values under Internet Settings that the backend owns while
// it is applied, and typed views of their raw contents.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/winproxy/registry.hpp"
#include "corvent/winproxy/system_proxy_types.hpp"

namespace corvent::winproxy {

// Always handled in this order; it is also the key order of every snapshot.
enum class ProxyValueName : std::uint8_t { ProxyEnable, ProxyServer, ProxyOverride, AutoConfigURL, AutoDetect };

inline constexpr std::array<ProxyValueName, 5> kProxyValueNames{
    ProxyValueName::ProxyEnable, ProxyValueName::ProxyServer, ProxyValueName::ProxyOverride,
    ProxyValueName::AutoConfigURL, ProxyValueName::AutoDetect};

std::string_view value_name(ProxyValueName name);

// A value that does not exist is std::nullopt.
using ProxyEntry = std::optional<RegistryValue>;
// A snapshot of the five values (a name may also be left out, which reads as
// absent where the backend looks entries up).
using ProxySettings = std::map<ProxyValueName, ProxyEntry>;

ProxyEntry entry_of(const ProxySettings& settings, ProxyValueName name);

// Only a REG_DWORD of exactly four bytes has a number view.
std::optional<std::uint32_t> number_view(const ProxyEntry& entry);
// Only a REG_SZ of an even length holding valid UTF-16 has a text view;
// trailing NUL units are dropped.
std::optional<std::string> text_view(const ProxyEntry& entry);

// What apply installs for an endpoint, as a snapshot.
ProxySettings owned_settings(const ProxyEndpoint& endpoint);

}  // namespace corvent::winproxy
