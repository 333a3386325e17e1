#pragma once
// Digests of payload files read through the file seam, and the check of an
// installed core payload against its manifest.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "corvent/helper/payload_files.hpp"
#include "corvent/helper/payload_manifest.hpp"

namespace corvent::helper {

// The size of each read while hashing.
inline constexpr std::size_t kHashReadSize = 65536;
// The largest "manifest.json" read: the limit its copy into the service's
// data directory is held to.
inline constexpr std::uint64_t kManifestMaxBytes = 65536;

// SHA-256 of the rest of an open file, read in blocks of `kHashReadSize`, as
// 64 lower-case hexadecimal digits.
std::expected<std::string, OsError> file_sha256(PayloadFile& file);
// The same for a path, opened with `open_read`.
std::expected<std::string, OsError> file_sha256(PayloadFiles& files, const std::filesystem::path& path);

// At most `max_bytes` + 1 bytes of a file, so that a caller can tell a file
// over its limit without reading it whole.
std::expected<std::string, OsError> read_file_prefix(PayloadFiles& files, const std::filesystem::path& path,
                                                     std::uint64_t max_bytes);

// Checks `folder`'s "manifest.json" and then each payload file in order: it
// must be a regular file (a link followed) whose digest equals the
// manifest's. The first failure ends the check.
std::expected<PayloadDigests, PayloadError> verify_installed_payload(PayloadFiles& files,
                                                                     const std::filesystem::path& folder);

}  // namespace corvent::helper
