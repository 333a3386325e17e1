/*
 * Converts between the proxy settings and their raw registry form. The two views decode an entry
 * strictly and give nullopt for a missing value as well as for one of the wrong shape, so a caller
 * that must tell these apart has to test the entry itself. owned_settings builds the target state
 * that the write step works through.
 */
#include "corvent/winproxy/proxy_settings.hpp"

#include "utf16_bytes.hpp"

namespace corvent::winproxy {

std::string_view value_name(ProxyValueName name) {
    switch (name) {
        case ProxyValueName::ProxyEnable:
            return "ProxyEnable";
        case ProxyValueName::ProxyServer:
            return "ProxyServer";
        case ProxyValueName::ProxyOverride:
            return "ProxyOverride";
        case ProxyValueName::AutoConfigURL:
            return "AutoConfigURL";
        case ProxyValueName::AutoDetect:
            return "AutoDetect";
    }
    // Reached only by a number outside the enum; leaving out a default case lets compilers warn
    // about an unhandled new name.
    return {};
}

// A name that is not in the map and one stored as nullopt both mean "absent".
ProxyEntry entry_of(const ProxySettings& settings, ProxyValueName name) {
    const auto found = settings.find(name);
    return found == settings.end() ? std::nullopt : found->second;
}

// Bytes are little-endian: 01 00 00 00 gives 1.
std::optional<std::uint32_t> number_view(const ProxyEntry& entry) {
    if (!entry || entry->type != kRegDword || entry->bytes.size() != 4) return std::nullopt;
    const auto& b = entry->bytes;
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// An existing but empty text gives an empty string, not nullopt.
std::optional<std::string> text_view(const ProxyEntry& entry) {
    if (!entry || entry->type != kRegSz) return std::nullopt;
    auto units = utf16_units(entry->bytes);
    if (!units) return std::nullopt;
    drop_trailing_nuls(*units);
    return strict_utf16_to_utf8(*units);
}

ProxySettings owned_settings(const ProxyEndpoint& endpoint) {
    return ProxySettings{
        {ProxyValueName::ProxyEnable, RegistryValue::dword(1)},
        {ProxyValueName::ProxyServer, RegistryValue::text(endpoint.server)},
        {ProxyValueName::ProxyOverride, RegistryValue::text(endpoint.override_list)},
        {ProxyValueName::AutoConfigURL, std::nullopt},
        {ProxyValueName::AutoDetect, RegistryValue::dword(0)},
    };
}

}  // namespace corvent::winproxy
