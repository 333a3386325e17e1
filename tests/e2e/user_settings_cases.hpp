#pragma once
// Internet Settings as users leave them, including absent values and
// encodings the backend only carries through and never interprets.
#include <ostream>

#include "corvent/winproxy/proxy_settings.hpp"
#include "internet_settings_state.hpp"

namespace corvent::e2e {

struct UserSettingsCase {
    const char* name;
    winproxy::ProxySettings settings;

    friend void PrintTo(const UserSettingsCase& c, std::ostream* out) { *out << c.name; }
};

inline winproxy::ProxySettings nothing_set() {
    return {{winproxy::ProxyValueName::ProxyEnable, std::nullopt},
            {winproxy::ProxyValueName::ProxyServer, std::nullopt},
            {winproxy::ProxyValueName::ProxyOverride, std::nullopt},
            {winproxy::ProxyValueName::AutoConfigURL, std::nullopt},
            {winproxy::ProxyValueName::AutoDetect, std::nullopt}};
}

// A per-protocol proxy list with a bypass list and automatic detection on.
inline winproxy::ProxySettings manual_proxy() {
    return {{winproxy::ProxyValueName::ProxyEnable, winproxy::RegistryValue::dword(1)},
            {winproxy::ProxyValueName::ProxyServer, winproxy::RegistryValue::text("http=corp.example:8080;https=corp.example:8443")},
            {winproxy::ProxyValueName::ProxyOverride, winproxy::RegistryValue::text("<local>;*.corp.example")},
            {winproxy::ProxyValueName::AutoConfigURL, std::nullopt},
            {winproxy::ProxyValueName::AutoDetect, winproxy::RegistryValue::dword(1)}};
}

// Types and encodings that the backend carries through without reading them.
inline winproxy::ProxySettings pac_script_and_odd_encodings() {
    return {{winproxy::ProxyValueName::ProxyEnable, winproxy::RegistryValue::dword(0)},
            {winproxy::ProxyValueName::ProxyServer, unterminated_text("old.example:3128")},
            {winproxy::ProxyValueName::ProxyOverride, text_value("%USERDNSDOMAIN%;<local>", winproxy::kRegExpandSz)},
            {winproxy::ProxyValueName::AutoConfigURL, winproxy::RegistryValue::text("http://wpad.example/proxy.pac")},
            {winproxy::ProxyValueName::AutoDetect, winproxy::RegistryValue{{1, 0, 0, 0}, winproxy::kRegBinary}}};
}

}  // namespace corvent::e2e
