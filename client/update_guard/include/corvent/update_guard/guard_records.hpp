#pragma once
// The records the update guard exchanges with the client through the updates
// folder: "guard.json", "pending.json"/"healthy.json", "blocked.json",
// "rolled-back.json", and the names of the folder's entries.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvent::update_guard {

// Entries of the updates folder.
inline constexpr std::string_view kPendingFile = "pending.json";
inline constexpr std::string_view kHealthyFile = "healthy.json";
inline constexpr std::string_view kBlockedFile = "blocked.json";
inline constexpr std::string_view kRolledBackFile = "rolled-back.json";
inline constexpr std::string_view kGuardLogFile = "update-guard.log";
inline constexpr std::string_view kRollbackFolder = "rollback";
// Entries of the "rollback" folder.
inline constexpr std::string_view kBackupAppFolder = "app";
inline constexpr std::string_view kGuardExeFile = "update-guard.exe";
inline constexpr std::string_view kGuardConfigFile = "guard.json";

// A record file that is not the expected JSON; the message names what is wrong.
struct RecordError {
    std::string message;
};

// "guard.json": what the guard watches and what it restores.
struct GuardConfig {
    std::filesystem::path install_dir;  // "installDir"
    std::filesystem::path backup_dir;   // "backupDir", the "app" folder inside "rollback"
    std::string exe_name;               // "exeName", a bare file name ending ".exe"
    std::string to_version;             // "toVersion"
    std::string from_version;           // "fromVersion"
    std::filesystem::path updates_dir;  // "updatesDir"
    std::uint32_t old_pid = 0;          // "oldPid", the client that started the installation

    bool operator==(const GuardConfig&) const = default;
};

// Every key is required; the paths must be absolute and "exeName" a bare
// file name (see is_bare_exe_name), or the configuration is refused.
std::expected<GuardConfig, RecordError> parse_guard_config(std::string_view text);
// Compact JSON with the keys in the order of the struct.
std::string format_guard_config(const GuardConfig& config);

// A file name with no folder part, drive, stream or device form, not "." or
// "..", no character Windows refuses in a name, ending ".exe" in any case.
bool is_bare_exe_name(std::string_view name);

// "pending.json" and "healthy.json": {"version": text}.
struct VersionMark {
    std::string version;
    bool operator==(const VersionMark&) const = default;
};
std::expected<VersionMark, RecordError> parse_version_mark(std::string_view text);
std::string format_version_mark(const VersionMark& mark);

// "blocked.json" as stored: "attempts" and "blockedAt" may be absent.
struct RawBlockRecord {
    std::string version;
    std::optional<std::uint32_t> attempts;
    std::optional<std::uint64_t> blocked_at;  // Unix seconds
    bool operator==(const RawBlockRecord&) const = default;
};
std::expected<RawBlockRecord, RecordError> parse_block_record(std::string_view text);
// {"version","attempts"} plus "blockedAt" when it is set.
std::string format_block_record(const RawBlockRecord& record);

// "rolled-back.json": what the restored client tells the user.
struct RollbackNotice {
    std::string failed_version;
    std::string reason;
    std::string restored_version;
    bool operator==(const RollbackNotice&) const = default;
};
// Keys in the order "failedVersion", "reason", "restoredVersion".
std::string format_rollback_notice(const RollbackNotice& notice);
// The two versions must be strings; "reason" is read when it is a string and
// left empty otherwise (the restored client shows only the versions).
std::expected<RollbackNotice, RecordError> parse_rollback_notice(std::string_view text);

// A failed version counts as blocked for this long after its last rollback.
inline constexpr std::uint64_t kBlockSeconds = 604800;

}  // namespace corvent::update_guard
