#pragma once
// "update-guard.log": one line per verdict of the guard, the newest 200 kept.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "corvent/update_guard/guard_files.hpp"

namespace corvent::update_guard {

struct GuardLogEntry {
    std::string from_version;
    std::string to_version;
    std::string verdict;  // "healthy", "rollback", "rollback-error"
    std::string reason;   // "healthy-flag", "never-started", "exited", "never-healthy"
    bool seen_running = false;
    std::uint64_t elapsed_ms = 0;  // since the guard began watching the new client
};

inline constexpr std::size_t kGuardLogLines = 200;

// Carriage returns and line feeds become spaces.
std::string sanitize_log_field(std::string_view text);
// "2026-12-16T01:23:45Z from=… to=… verdict=… reason=… seen_running=… elapsed_ms=…"
// without the line feed.
std::string format_guard_log_line(std::uint64_t unix_seconds, const GuardLogEntry& entry);
// Creates the folder, appends the line to the non-blank lines already there,
// keeps the newest 200 and writes the file anew.
GuardFileResult<void> append_guard_log(GuardFiles& files, const std::filesystem::path& updates_dir,
                                       std::uint64_t unix_seconds, const GuardLogEntry& entry);

}  // namespace corvent::update_guard
