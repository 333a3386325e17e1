/*
 * Reads and writes the Internet Settings values straight through a registry, and builds and prints
 * such values for tests. Reading, writing and printing walk the same list of names, so a snapshot
 * that was read can be written back later, with absent values deleted again. A missing key or
 * value counts as a state rather than an error; other registry errors are handed back as their
 * code.
 */
#include "internet_settings_state.hpp"

#include <cstdio>

#include "corvent/winproxy/recovery_journal.hpp"
#include "corvent/winproxy/system_proxy.hpp"

namespace corvent::e2e {

using winproxy::KeyAccess;
using winproxy::kInternetSettingsKey;
using winproxy::kProxyValueNames;
using winproxy::RegistryValue;

std::expected<winproxy::ProxySettings, std::uint32_t> read_internet_settings(winproxy::Registry& registry) {
    winproxy::ProxySettings settings;
    // Filled in before the key is opened, so that a missing key still yields an entry for each
    // name, all of them absent.
    for (const auto name : kProxyValueNames) settings[name] = std::nullopt;
    auto key = registry.open_key(kInternetSettingsKey, KeyAccess::Query);
    if (!key) {
        if (winproxy::is_missing(key.error())) return settings;
        return std::unexpected(key.error());
    }
    for (const auto name : kProxyValueNames) {
        auto value = (*key)->query(winproxy::value_name(name));
        if (value) {
            settings[name] = std::move(*value);
        } else if (!winproxy::is_missing(value.error())) {
            // The values read so far are dropped: a caller gets a full snapshot or an error, never
            // part of one.
            return std::unexpected(value.error());
        }
    }
    return settings;
}

std::expected<void, std::uint32_t> write_internet_settings(winproxy::Registry& registry,
                                                           const winproxy::ProxySettings& settings) {
    auto key = registry.create_key(kInternetSettingsKey);
    if (!key) return std::unexpected(key.error());
    for (const auto name : kProxyValueNames) {
        const auto entry = winproxy::entry_of(settings, name);
        const auto result = entry ? (*key)->set(winproxy::value_name(name), *entry)
                                  : (*key)->delete_value(winproxy::value_name(name));
        // Deleting a value that is already absent counts as done. Any other failure ends the loop,
        // and the names handled before it keep their new state.
        if (!result && !(!entry && winproxy::is_missing(result.error()))) return std::unexpected(result.error());
    }
    if (auto flushed = (*key)->flush(); !flushed) return std::unexpected(flushed.error());
    return {};
}

std::expected<bool, std::uint32_t> journal_present(winproxy::Registry& registry) {
    auto key = registry.open_key(winproxy::kRecoveryJournalKey, KeyAccess::Query);
    // Opening the key is the whole test; none of its values are read.
    if (key) return true;
    if (winproxy::is_missing(key.error())) return false;
    return std::unexpected(key.error());
}

RegistryValue text_value(std::string_view utf8, std::uint32_t type) {
    RegistryValue value = RegistryValue::text(utf8);
    value.type = type;
    return value;
}

RegistryValue unterminated_text(std::string_view utf8) {
    RegistryValue value = RegistryValue::text(utf8);
    // Cuts the last UTF-16 unit, two bytes: "ab" goes from 61 00 62 00 00 00 to 61 00 62 00.
    value.bytes.resize(value.bytes.size() - 2);
    return value;
}

std::string describe(const winproxy::ProxySettings& settings) {
    std::string out;
    for (const auto name : kProxyValueNames) {
        if (!out.empty()) out += ", ";
        out += winproxy::value_name(name);
        out += '=';
        const auto entry = winproxy::entry_of(settings, name);
        if (!entry) {
            out += "<absent>";
            continue;
        }
        // The type is printed as its number, so a REG_DWORD of 1 reads "type 4 [01 00 00 00]".
        out += "type " + std::to_string(entry->type) + " [";
        for (std::size_t i = 0; i < entry->bytes.size(); ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x", entry->bytes[i]);
            if (i != 0) out += ' ';
            out += hex;
        }
        out += ']';
    }
    return out;
}

}  // namespace corvent::e2e
