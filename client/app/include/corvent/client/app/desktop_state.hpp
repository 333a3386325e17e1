#pragma once
// The desktop's own state: whether the close button hides into the tray,
// whether the tray exists, whether an exit is running; the preferences file
// that keeps the first, and the two commands that read and change it.
#include <atomic>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"

namespace corvent::client::app {

inline constexpr std::string_view kPreferencesFile = "desktop-preferences.json";
inline constexpr std::string_view kTrayUnavailableText = "系统托盘不可用，请保持窗口打开";
inline constexpr std::string_view kPreferencesWriteText = "无法保存桌面设置";
// A preferences file this large or larger is not read.
inline constexpr std::uintmax_t kPreferencesLimit = 4096;

struct DesktopState {
    std::filesystem::path preferences_path;
    std::atomic<bool> close_to_tray{false};
    std::atomic<bool> tray_available{false};
    std::atomic<bool> exiting{false};

    DesktopState(std::filesystem::path path, bool close) : preferences_path(std::move(path)), close_to_tray(close) {}
};

// {"closeToTray", "trayAvailable"}; closeToTray is false without a tray.
struct DesktopSnapshot {
    bool close_to_tray = false;
    bool tray_available = false;

    json::Json to_json() const;
    friend bool operator==(const DesktopSnapshot&, const DesktopSnapshot&) = default;
};

// The close-to-tray preference: true without a file, false for a file that
// cannot be read, is too large or is damaged.
bool read_close_to_tray(const std::filesystem::path& preferences);

DesktopSnapshot desktop_snapshot(const DesktopState& state);
// Writes the file first; the flag changes only once the file holds it.
std::expected<DesktopSnapshot, std::string> desktop_set_close_to_tray(DesktopState& state, bool enabled);

}  // namespace corvent::client::app
