/*
 * Keeps the close-to-tray preference in a small JSON file and in an atomic flag, and reports it
 * together with the tray's availability. A missing file means yes, while one that cannot be read
 * or understood means no. A change is written to the file first and reaches the flag only if that
 * worked.
 */
#include "corvent/client/app/desktop_state.hpp"

#include <fstream>
#include <system_error>

#include "corvent/base/file_io.hpp"

namespace corvent::client::app {
namespace fs = std::filesystem;
namespace {

// {"closeToTray": bool} (other keys ignored) or [bool].
std::optional<bool> preference_value(const json::Json& value) {
    if (value.is_array()) {
        // The array form needs exactly one boolean: [true] is accepted, while [1] and [true,
        // false] give no value.
        if (value.size() == 1 && value[0].is_boolean()) return value[0].get<bool>();
        return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    const json::Json* flag = json::find_member(value, "closeToTray");
    if (flag == nullptr || !flag->is_boolean()) return std::nullopt;
    return flag->get<bool>();
}

}  // namespace

json::Json DesktopSnapshot::to_json() const {
    return json::Json{{"closeToTray", close_to_tray}, {"trayAvailable", tray_available}};
}

bool read_close_to_tray(const fs::path& preferences) {
    std::error_code error;
    const auto status = fs::status(preferences, error);
    // Tested before the error code, which may be set for a missing file too; the other way round,
    // a first start would read as no.
    if (status.type() == fs::file_type::not_found) return true;
    if (error) return false;
    const auto size = fs::file_size(preferences, error);
    // The limit itself is already too large: only files of fewer than kPreferencesLimit bytes are
    // read.
    if (error || size >= kPreferencesLimit) return false;
    const auto text = files::read_file(preferences, kPreferencesLimit);
    if (!text) return false;
    const auto value = json::parse_strict(*text);
    if (!value) return false;
    return preference_value(*value).value_or(false);
}

DesktopSnapshot desktop_snapshot(const DesktopState& state) {
    // Read once so that both fields agree. A stored yes without a tray is reported as no, as a
    // hidden window could not be brought back from there.
    const bool tray = state.tray_available.load();
    return DesktopSnapshot{.close_to_tray = tray && state.close_to_tray.load(), .tray_available = tray};
}

std::expected<DesktopSnapshot, std::string> desktop_set_close_to_tray(DesktopState& state, bool enabled) {
    // Only switching on needs a tray; switching off is accepted without one.
    if (enabled && !state.tray_available.load()) return std::unexpected(std::string(kTrayUnavailableText));
    std::error_code error;
    fs::create_directories(state.preferences_path.parent_path(), error);
    if (error) return std::unexpected(std::string(kPreferencesWriteText));
    const auto text = json::dump_compact(json::Json{{"closeToTray", enabled}});
    if (!text) return std::unexpected(std::string(kPreferencesWriteText));
    {
        std::ofstream out(state.preferences_path, std::ios::binary | std::ios::trunc);
        out << *text;
        // Flushing pushes buffered text out now, so a failed write shows in the stream state
        // tested next.
        out.flush();
        if (!out) return std::unexpected(std::string(kPreferencesWriteText));
    }
    state.close_to_tray.store(enabled);
    return desktop_snapshot(state);
}

}  // namespace corvent::client::app
