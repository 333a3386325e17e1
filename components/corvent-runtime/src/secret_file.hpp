#pragma once
// The two file operations of the secret store that differ between systems.
#include <expected>
#include <filesystem>

#include "corvent/base/os_error.hpp"

namespace corvent::runtime::detail {

// Whether the system said the file (or its folder) does not exist.
bool is_not_found(const OsError& error);

std::expected<void, OsError> delete_file(const std::filesystem::path& path);

}  // namespace corvent::runtime::detail
