#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "corvent/base/os_error.hpp"

namespace corvent::files {

// Reads a whole file, reporting the system's error on failure.
std::expected<std::string, OsError> read_file(const std::filesystem::path& path);

}  // namespace corvent::files
