/*
 * Decides which adapters may have their device removed and asks a DeviceControl to do it. For each
 * adapter the name is checked before it becomes part of a registry key, the stored value is
 * trimmed to an id, and the id must look like a Wintun device before it reaches the tool. An
 * adapter that fails a step is skipped and the rest still get their turn.
 */
#include "corvent/tun/device_removal.hpp"

#include "corvent/base/ascii.hpp"
#include "corvent/base/utf.hpp"

#include <algorithm>

namespace corvent::tun {
namespace {

constexpr std::u16string_view kWintunEnumeratorPrefix = u"ROOT\\WINTUN\\";

}  // namespace

// Checks the braces and the characters, not the GUID's layout; this keeps backslashes out of the
// key path.
bool is_guid_adapter_name(std::string_view name) {
    return !name.empty() && name.front() == '{' && name.back() == '}' &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return ascii::is_hex_digit(c) || c == '-' || c == '{' || c == '}'; });
}

std::optional<std::u16string> instance_id_from_value(std::u16string_view value) {
    // At most 256 units are read and the first null ends the id: "AB\0C" gives "AB".
    value = value.substr(0, std::min<std::size_t>(value.size(), 256));
    value = value.substr(0, std::min(value.find(u'\0'), value.size()));
    if (!utf::is_valid_utf16(value)) return std::nullopt;
    return std::u16string(value);
}

bool is_wintun_instance_id(std::u16string_view instance_id) {
    std::u16string upper(instance_id);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; });
    // 12 is the length of the prefix itself.
    if (upper.size() < 12 || upper.size() > 64 || !upper.starts_with(kWintunEnumeratorPrefix)) return false;
    return std::all_of(upper.begin(), upper.end(), [](char16_t c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'&' || c == u'-' || c == u'\\' || c == u'_';
    });
}

std::size_t DeviceAdapterRemover::remove_adapter_device(std::span<const AdapterState> adapters) {
    if (!control_.removal_tool_available()) return 0;
    std::size_t removed = 0;
    for (const AdapterState& adapter : adapters) {
        if (!is_guid_adapter_name(adapter.adapter_name)) continue;
        auto value = control_.read_pnp_instance_id(adapter.adapter_name);
        if (!value) continue;
        auto instance_id = instance_id_from_value(*value);
        if (!instance_id || !is_wintun_instance_id(*instance_id)) continue;
        // The id goes to the tool as the registry holds it, not uppercased.
        if (control_.remove_device(*instance_id)) ++removed;
    }
    return removed;
}

}  // namespace corvent::tun
