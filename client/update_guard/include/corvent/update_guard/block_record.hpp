#pragma once
// The block of a client version that was rolled back: reading "blocked.json"
// with its defaults, and whether a version is blocked now.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "corvent/update_guard/guard_files.hpp"
#include "corvent/update_guard/guard_records.hpp"

namespace corvent::update_guard {

struct BlockRecord {
    std::string version;
    std::uint32_t attempts = 1;
    std::optional<std::uint64_t> blocked_at;  // set when attempts is 2 or more
    bool operator==(const BlockRecord&) const = default;
};

// The stored record with its defaults filled in: a missing "attempts" counts
// as 2; with 2 or more a missing "blockedAt" becomes `now`, and a record that
// lacked either is written back (a failure is ignored). A record with fewer
// than 2 attempts carries no time. None for a missing, unreadable or invalid
// file, or a version that is only white space.
std::optional<BlockRecord> read_block_record(GuardFiles& files, const std::filesystem::path& updates_dir,
                                             std::uint64_t now);

// The blocked version: a record with 2 or more attempts whose "blockedAt" is
// less than seven days before `now` (a time in the future counts as now).
std::optional<std::string> blocked_update_version(GuardFiles& files, const std::filesystem::path& updates_dir,
                                                  std::uint64_t now);

}  // namespace corvent::update_guard
