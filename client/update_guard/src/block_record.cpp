/*
 * Turns the stored block file into a yes or no for one version. blocked_update_version calls
 * read_block_record, which loads and completes the record, and then applies the age limit. Both
 * use the caller's `now`, so a record stamped during the call has age zero and blocks at once.
 */
#include "corvent/update_guard/block_record.hpp"

#include "corvent/base/utf.hpp"
#include "guard_files.hpp"

namespace corvent::update_guard {
namespace {

using detail::kRecordLimit;

}  // namespace

std::optional<BlockRecord> read_block_record(GuardFiles& files, const std::filesystem::path& updates_dir,
                                             std::uint64_t now) {
    const auto path = updates_dir / kBlockedFile;
    auto text = files.read_file(path, kRecordLimit);
    if (!text) return std::nullopt;
    auto raw = parse_block_record(*text);
    if (!raw || utf::trim_white_space(raw->version).empty()) return std::nullopt;
    const std::uint32_t attempts = raw->attempts.value_or(2);
    if (attempts < 2) return BlockRecord{raw->version, attempts, std::nullopt};
    BlockRecord record{raw->version, attempts, raw->blocked_at.value_or(now)};
    // Storing the stamp fixes the start of the block. Were it not kept, each read would take its
    // own `now` and the seven days would never run out.
    if (!raw->attempts || !raw->blocked_at) {
        (void)files.write_file(path, format_block_record({record.version, record.attempts, record.blocked_at}));
    }
    return record;
}

std::optional<std::string> blocked_update_version(GuardFiles& files, const std::filesystem::path& updates_dir,
                                                  std::uint64_t now) {
    auto record = read_block_record(files, updates_dir, now);
    if (!record || record->attempts < 2 || !record->blocked_at) return std::nullopt;
    // The subtraction is unsigned and would wrap for a later blocked_at, hence the 0. Blocked at
    // 1000, a version is still blocked at 605799 and free at 605800.
    const std::uint64_t since = now > *record->blocked_at ? now - *record->blocked_at : 0;
    if (since >= kBlockSeconds) return std::nullopt;
    return record->version;
}

}  // namespace corvent::update_guard
