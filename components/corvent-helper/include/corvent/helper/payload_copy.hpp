#pragma once
// Copying payload files without following links and within size limits,
// removing folders without descending into links, and copying a verified
// core payload into the service's data folder.
#include <cstdint>
#include <expected>
#include <filesystem>

#include "corvent/helper/payload_error.hpp"
#include "corvent/helper/payload_files.hpp"
#include "corvent/helper/payload_manifest.hpp"

namespace corvent::helper {

// The largest service executable and payload file that is copied.
inline constexpr std::uint64_t kServiceExecutableMaxBytes = 33554432;  // 32 MiB
inline constexpr std::uint64_t kPayloadFileMaxBytes = 167772160;       // 160 MiB

// Copies `source` to `destination`, replacing a file there (a link there is
// removed itself, never followed). A source that is not there is Missing; a
// folder, a link or one over `limit` bytes is Refused. A destination the
// failed copy created is left for the caller (`destination_created`).
std::expected<void, CopyError> copy_file_limited(PayloadFiles& files, const std::filesystem::path& source,
                                                 const std::filesystem::path& destination, std::uint64_t limit);

// Removes `path` and, for a folder, everything in it. A link anywhere is
// removed itself, never followed: each folder is held (`hold_folder`) while
// its entries go, so it cannot be swapped for a link under the walk. Goes on
// past failures and answers the first; a missing path is success.
std::expected<void, OsError> remove_tree(PayloadFiles& files, const std::filesystem::path& path);

// Installation's copy of the core payload: `core_dir` must pass
// `verify_installed_payload`; then "mihomo.exe", "GEOIP.metadb",
// "GEOSITE.dat", "ASN.mmdb" and last "manifest.json" are copied into
// `data_dir` (replacing what is there, each within its limit), and the copy
// must pass the same check, whose digests are the answer. A file the failed
// copy created is removed again; files copied before it stay.
std::expected<PayloadDigests, PayloadError> copy_payload(PayloadFiles& files, const std::filesystem::path& core_dir,
                                                         const std::filesystem::path& data_dir);

}  // namespace corvent::helper
