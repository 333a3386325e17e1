/*
 * Converts the guard's records between JSON text and structs. Each parser starts with
 * parse_object, reads its keys through `field` or the helpers built on it, and returns the first
 * problem as a RecordError, so callers never see a half-filled record. The formatters build an
 * object and hand it to `compact`. Nothing here touches the disk; the text comes from and goes to
 * the caller.
 */
#include "corvent/update_guard/guard_records.hpp"

#include <limits>

#include "corvent/base/ascii.hpp"
#include "corvent/base/json.hpp"
#include "corvent/base/utf.hpp"

namespace corvent::update_guard {
namespace {

using json::Json;

// Valid JSON of another kind, such as an array or a number, is refused here, so the parsers below
// can look up keys without checking the type again.
std::expected<Json, RecordError> parse_object(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return std::unexpected(RecordError{parsed.error().message});
    if (!parsed->is_object()) return std::unexpected(RecordError{"not a JSON object"});
    return std::move(*parsed);
}

// Carries a value through and turns a JsonError into a RecordError with the same message, which
// lets the parsers return one error type.
template <typename T>
std::expected<T, RecordError> field(std::expected<T, json::JsonError> value) {
    if (!value) return std::unexpected(RecordError{value.error().message});
    return std::move(*value);
}

// The text is taken as UTF-8 through u8string; a plain char string would be read in the system's
// code page on Windows. There a path needs both drive and root to be absolute, so "C:app" and
// "\app" are refused.
std::expected<std::filesystem::path, RecordError> absolute_path(const Json& object, std::string_view key) {
    auto text = field(json::get_string(object, key));
    if (!text) return std::unexpected(text.error());
    std::filesystem::path path(std::u8string(text->begin(), text->end()));
    if (text->empty() || !path.is_absolute()) {
        return std::unexpected(RecordError{"\"" + std::string(key) + "\" is not an absolute path"});
    }
    return path;
}

// The range is checked before the cast, which would otherwise turn 4294967296 into 0 without any
// error.
std::expected<std::uint32_t, RecordError> u32_field(const Json& object, std::string_view key) {
    auto value = field(json::get_u64(object, key));
    if (!value) return std::unexpected(value.error());
    if (*value > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(RecordError{"\"" + std::string(key) + "\" is out of range"});
    }
    return static_cast<std::uint32_t>(*value);
}

// A value that cannot be dumped gives an empty text, and the format functions return that as it
// is. No record is empty when written properly, so an empty result always means failure.
std::string compact(const Json& value) {
    auto text = json::dump_compact(value);
    return text ? *text : std::string();
}

// Expects the name without its extension, in any case. "COM1" and "lpt9" match by their fourth
// character being a digit; "com10" has five characters and passes.
bool is_reserved_device(std::string_view stem) {
    const std::string lower = ascii::lower(stem);
    for (std::string_view name : {"con", "prn", "aux", "nul"}) {
        if (lower == name) return true;
    }
    if (lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt"))) {
        return lower[3] >= '0' && lower[3] <= '9';
    }
    return false;
}

}  // namespace

// The size test comes first because the subtraction in the next line would wrap for a name shorter
// than the extension; it also refuses ".exe" alone.
bool is_bare_exe_name(std::string_view name) {
    constexpr std::string_view kExtension = ".exe";
    if (name.size() <= kExtension.size()) return false;
    if (ascii::lower(name.substr(name.size() - kExtension.size())) != kExtension) return false;
    if (!utf::is_valid_utf8(name)) return false;
    for (const char c : name) {
        // Where char is signed, the bytes of a non-ASCII letter are negative and would fall below
        // 0x20, so such names would be refused without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) return false;
    }
    if (name.front() == ' ' || name.back() == ' ') return false;
    // Windows reserves a device name whatever extension follows, so the part before the first dot
    // counts: "nul.tar.exe" is checked as "nul" and refused.
    return !is_reserved_device(name.substr(0, name.find('.')));
}

std::expected<GuardConfig, RecordError> parse_guard_config(std::string_view text) {
    auto object = parse_object(text);
    if (!object) return std::unexpected(object.error());
    GuardConfig config;
    auto install = absolute_path(*object, "installDir");
    auto backup = absolute_path(*object, "backupDir");
    auto exe = field(json::get_string(*object, "exeName"));
    auto to = field(json::get_string(*object, "toVersion"));
    auto from = field(json::get_string(*object, "fromVersion"));
    auto updates = absolute_path(*object, "updatesDir");
    auto pid = u32_field(*object, "oldPid");
    // All seven values are read first and their errors looked at in key order, so with a bad
    // "installDir" and a bad "oldPid" the message names "installDir". The dereferences below rely
    // on this loop having returned for any missing value.
    for (const RecordError* error : {install ? nullptr : &install.error(), backup ? nullptr : &backup.error(),
                                     exe ? nullptr : &exe.error(), to ? nullptr : &to.error(),
                                     from ? nullptr : &from.error(), updates ? nullptr : &updates.error(),
                                     pid ? nullptr : &pid.error()}) {
        if (error) return std::unexpected(*error);
    }
    if (!is_bare_exe_name(*exe)) return std::unexpected(RecordError{"\"exeName\" is not a bare .exe file name"});
    return GuardConfig{*install, *backup, *exe, *to, *from, *updates, *pid};
}

// Paths are written as UTF-8, the form absolute_path reads back.
std::string format_guard_config(const GuardConfig& config) {
    Json object = Json::object();
    object["installDir"] = utf::path_to_utf8(config.install_dir);
    object["backupDir"] = utf::path_to_utf8(config.backup_dir);
    object["exeName"] = config.exe_name;
    object["toVersion"] = config.to_version;
    object["fromVersion"] = config.from_version;
    object["updatesDir"] = utf::path_to_utf8(config.updates_dir);
    object["oldPid"] = config.old_pid;
    return compact(object);
}

// Only the type of "version" is checked; an empty string is accepted.
std::expected<VersionMark, RecordError> parse_version_mark(std::string_view text) {
    auto object = parse_object(text);
    if (!object) return std::unexpected(object.error());
    auto version = field(json::get_string(*object, "version"));
    if (!version) return std::unexpected(version.error());
    return VersionMark{*version};
}

std::string format_version_mark(const VersionMark& mark) {
    Json object = Json::object();
    object["version"] = mark.version;
    return compact(object);
}

std::expected<RawBlockRecord, RecordError> parse_block_record(std::string_view text) {
    auto object = parse_object(text);
    if (!object) return std::unexpected(object.error());
    auto version = field(json::get_string(*object, "version"));
    if (!version) return std::unexpected(version.error());
    RawBlockRecord record{*version, std::nullopt, std::nullopt};
    // An absent key leaves `attempts` unset, which read_block_record needs to tell a missing count
    // from a stored one. A key that is there but out of range refuses the whole record.
    if (json::find_member(*object, "attempts")) {
        auto attempts = u32_field(*object, "attempts");
        if (!attempts) return std::unexpected(attempts.error());
        record.attempts = *attempts;
    }
    auto blocked_at = field(json::get_optional_u64(*object, "blockedAt"));
    if (!blocked_at) return std::unexpected(blocked_at.error());
    record.blocked_at = *blocked_at;
    return record;
}

// Unset values are left out instead of being written as null, so parsing the text again finds them
// absent.
std::string format_block_record(const RawBlockRecord& record) {
    Json object = Json::object();
    object["version"] = record.version;
    if (record.attempts) object["attempts"] = *record.attempts;
    if (record.blocked_at) object["blockedAt"] = *record.blocked_at;
    return compact(object);
}

std::string format_rollback_notice(const RollbackNotice& notice) {
    Json object = Json::object();
    object["failedVersion"] = notice.failed_version;
    object["reason"] = notice.reason;
    object["restoredVersion"] = notice.restored_version;
    return compact(object);
}

std::expected<RollbackNotice, RecordError> parse_rollback_notice(std::string_view text) {
    auto object = parse_object(text);
    if (!object) return std::unexpected(object.error());
    auto failed = field(json::get_string(*object, "failedVersion"));
    if (!failed) return std::unexpected(failed.error());
    auto restored = field(json::get_string(*object, "restoredVersion"));
    if (!restored) return std::unexpected(restored.error());
    const Json* reason = json::find_member(*object, "reason");
    // The pointer is tested first because it is null when the key is absent; a reason such as 5
    // gives an empty text and does not refuse the notice.
    return RollbackNotice{*failed, reason && reason->is_string() ? reason->get<std::string>() : std::string(),
                          *restored};
}

}  // namespace corvent::update_guard
