#pragma once
// The few file calls the journal needs beyond corvent::base, with the
// system's own error codes kept so that texts read "(os error N)".
#include <expected>
#include <filesystem>

#include "corvent/base/os_error.hpp"

namespace corvent::tun::platform {

// Nothing at the path (the file or a folder on the way is missing).
bool is_missing_file_error(const OsError& error);
// A file or folder is at the path; an error while asking counts as nothing.
bool path_exists(const std::filesystem::path& path);
std::expected<void, OsError> remove_file(const std::filesystem::path& path);

}  // namespace corvent::tun::platform
