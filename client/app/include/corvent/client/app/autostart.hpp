#pragma once
// Starting at log-on (the per-user Run value, hidden in the tray) and the
// resume marker a session end leaves for the next start: the three commands
// the page reaches, over the registry seam and the data folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"
#include "corvent/winproxy/registry.hpp"

namespace corvent::client::app {

inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValueName = "quendara";
inline constexpr std::string_view kResumeMarkerFile = "resume-after-reboot.json";
inline constexpr std::string_view kResumeMarkerTemporary = "resume-after-reboot.tmp";
// A marker this large or larger is not read.
inline constexpr std::uintmax_t kResumeMarkerLimit = 4096;

inline constexpr std::string_view kAutostartOpenText = "无法写入开机启动设置";
inline constexpr std::string_view kAutostartNoProgramText = "无法定位Halvera程序";
inline constexpr std::string_view kAutostartSaveText = "开机启动设置未保存";

// {"enabled"}: the Run value exists, whatever its type and data.
struct AutostartSnapshot {
    bool enabled = false;
    json::Json to_json() const { return json::Json{{"enabled", enabled}}; }
};

// The Run value's data: the quoted program path, a space, "--background",
// UTF-16 with its terminating zero; REG_SZ.
winproxy::RegistryValue autostart_run_value(const std::filesystem::path& program);

bool autostart_enabled(winproxy::Registry& registry);
AutostartSnapshot autostart_snapshot(winproxy::Registry& registry);
// `program` is the running program's path (none when the system cannot tell).
std::expected<AutostartSnapshot, std::string> autostart_set(winproxy::Registry& registry, bool enabled,
                                                            const std::optional<std::filesystem::path>& program);

// The marker's "mode" (a string or null) from its bytes; none when the
// content is not a valid marker.
std::optional<json::Json> parse_resume_marker(std::string_view content);

// Hands the stored mode over once: the file goes whatever it held. An
// isolated-validation instance shares the data folder and takes nothing: it
// answers null and leaves the file.
json::Json autostart_take_resume(const std::optional<std::filesystem::path>& marker, bool isolated);

}  // namespace corvent::client::app
