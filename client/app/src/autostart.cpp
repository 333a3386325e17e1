/*
 * Keeps one command line in the registry under kRunKey to switch autostart on or off, and
 * separately consumes a resume marker file. A change writes or deletes the value, then reads the
 * state back through the same query that reports it, so the caller gets what the registry holds.
 * The marker is read, deleted and reduced to a mode string or JSON null.
 */
#include "corvent/client/app/autostart.hpp"

#include <system_error>

#include "corvent/base/file_io.hpp"

namespace corvent::client::app {
namespace fs = std::filesystem;
using winproxy::KeyAccess;

// The quotes keep a path with spaces as one argument: C:\My App\a.exe becomes "C:\My App\a.exe"
// --background.
winproxy::RegistryValue autostart_run_value(const fs::path& program) {
    const auto utf8 = program.u8string();
    std::string data = "\"";
    data.append(reinterpret_cast<const char*>(utf8.data()), utf8.size());
    data += "\" --background";
    return winproxy::RegistryValue::text(data);
}

// Tests only that the value exists, not which program it names; a key that cannot be opened counts
// as off.
bool autostart_enabled(winproxy::Registry& registry) {
    auto key = registry.open_key(kRunKey, KeyAccess::Query);
    if (!key) return false;
    return (*key)->query(kRunValueName).has_value();
}

AutostartSnapshot autostart_snapshot(winproxy::Registry& registry) {
    return AutostartSnapshot{autostart_enabled(registry)};
}

std::expected<AutostartSnapshot, std::string> autostart_set(winproxy::Registry& registry, bool enabled,
                                                            const std::optional<fs::path>& program) {
    std::expected<void, std::string> changed;
    {
        auto key = registry.open_key(kRunKey, KeyAccess::Set);
        if (!key) return std::unexpected(std::string(kAutostartOpenText));
        if (enabled && !program) return std::unexpected(std::string(kAutostartNoProgramText));
        auto written = enabled ? (*key)->set(kRunValueName, autostart_run_value(*program))
                               : (*key)->delete_value(kRunValueName);
        // Deleting a value that is already missing is a success, so switching off twice is fine.
        if (!written && !(!enabled && winproxy::is_missing(written.error()))) {
            changed = std::unexpected(std::string(kAutostartSaveText));
        }
    }  // the key closes here, on every path
    if (!changed) return std::unexpected(changed.error());
    return autostart_snapshot(registry);
}

// Accepts ["a"] or {"mode":"a"}, both giving "a"; {} gives JSON null, while [] or a bare "a" gives
// nullopt.
std::optional<json::Json> parse_resume_marker(std::string_view content) {
    auto value = json::parse_strict(content);
    if (!value) return std::nullopt;
    const json::Json* mode = nullptr;
    if (value->is_array()) {
        if (value->size() != 1) return std::nullopt;
        mode = &(*value)[0];
    } else if (value->is_object()) {
        mode = json::find_member(*value, "mode");
        if (mode == nullptr) return json::Json(nullptr);
    } else {
        return std::nullopt;
    }
    if (!mode->is_string() && !mode->is_null()) return std::nullopt;
    return *mode;
}

json::Json autostart_take_resume(const std::optional<fs::path>& marker, bool isolated) {
    if (!marker || isolated) return json::Json(nullptr);
    std::optional<std::string> content;
    if (auto read = files::read_file(*marker, kResumeMarkerLimit); read && read->size() < kResumeMarkerLimit) {
        content = std::move(*read);
    }
    std::error_code ignored;
    // Removed even when reading failed or the content was too large, so a bad marker is not met
    // again at each start.
    fs::remove(*marker, ignored);
    if (!content) return json::Json(nullptr);
    return parse_resume_marker(*content).value_or(json::Json(nullptr));
}

}  // namespace corvent::client::app
