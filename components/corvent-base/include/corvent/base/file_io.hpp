#pragma once
// Reading files whole, with the system's error on failure.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "corvent/base/os_error.hpp"

namespace corvent::files {

// Reads a whole file, reporting the system's error on failure.
std::expected<std::string, OsError> read_file(const std::filesystem::path& path);

// The same for a file another program may have written: one larger than
// `max_bytes` is refused with the system's "file too large" error
// (ERROR_FILE_TOO_LARGE, EFBIG) before it is read, and so is one that grows
// beyond it while being read.
std::expected<std::string, OsError> read_file(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace corvent::files
