#pragma once
// The five Internet Settings values as raw registry values, read and written
// directly (not through the backend under test), and the recovery journal's
// presence.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "corvent/winproxy/proxy_settings.hpp"
#include "corvent/winproxy/registry.hpp"

namespace corvent::e2e {

// All five names, each absent or with its exact type and bytes. Fails with
// the Win32 error of the first read that failed for another reason than a
// missing key or value.
std::expected<winproxy::ProxySettings, std::uint32_t> read_internet_settings(winproxy::Registry& registry);

// Sets every present value and deletes every absent one.
std::expected<void, std::uint32_t> write_internet_settings(winproxy::Registry& registry,
                                                           const winproxy::ProxySettings& settings);

// Whether the recovery journal's key exists; the Win32 error when that cannot
// be told.
std::expected<bool, std::uint32_t> journal_present(winproxy::Registry& registry);

// Raw values the way other programs may have left them.
winproxy::RegistryValue text_value(std::string_view utf8, std::uint32_t type = winproxy::kRegSz);
// UTF-16LE without the terminating NUL unit.
winproxy::RegistryValue unterminated_text(std::string_view utf8);

// "ProxyEnable=REG_DWORD[01 00 00 00], ProxyServer=<absent>, ..." for
// failure messages.
std::string describe(const winproxy::ProxySettings& settings);

}  // namespace corvent::e2e
