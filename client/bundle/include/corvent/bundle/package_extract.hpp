#pragma once
// Unpacking a downloaded bundle package ("payload.zip"), treated as hostile
// until the bundle inside it has been verified: bounded archive, entry count
// and sizes; no entry lands outside the destination, repeats another or is a
// link.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "corvent/bundle/bundle_files.hpp"

namespace corvent::bundle {

struct PackageLimits {
    static constexpr std::uint64_t kArchiveBytes = 62914560;  // 60 MiB
    static constexpr std::uint64_t kEntries = 4001;           // directory entries included
    static constexpr std::uint64_t kFileBytes = 50331648;     // 48 MiB
    static constexpr std::uint64_t kTotalBytes = 50331648;
};

enum class ExtractError {
    Io,              // the archive or a destination entry could not be examined, opened, read or written
    InvalidArchive,  // not readable as ZIP, or an entry's data does not have its declared size
    TooLarge,        // a limit is exceeded
    UnsafePath,      // an unsafe or repeated name, or a link
};

// "io", "invalid-archive", "too-large", "unsafe-path".
std::string_view to_string(ExtractError error);

// True when the entry name, taken as a Windows path ("/" and "\" both
// separate), has no NUL, no drive or other prefix, no root, and no ".." that
// climbs above the top.
bool entry_name_stays_inside(std::string_view name);

// Unpacks every file entry of the archive into the existing, empty
// destination folder, in central-directory order; the first failure ends it
// and leaves what was written (the caller removes its staging folder).
std::expected<void, ExtractError> extract_bundle_zip(BundleFiles& files, const std::filesystem::path& archive,
                                                     const std::filesystem::path& destination);

}  // namespace corvent::bundle
