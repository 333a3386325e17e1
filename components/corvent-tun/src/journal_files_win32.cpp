/*
 * Implements the journal's file checks and removal with Win32 calls.
 */
#include <windows.h>

#include "journal_files_platform.hpp"

namespace corvent::tun::platform {

bool is_missing_file_error(const OsError& error) {
    // The first code means the last name is missing, the second a folder on the way.
    return error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_PATH_NOT_FOUND;
}

bool path_exists(const std::filesystem::path& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::expected<void, OsError> remove_file(const std::filesystem::path& path) {
    if (!DeleteFileW(path.c_str())) return std::unexpected(last_os_error("DeleteFileW"));
    return {};
}

}  // namespace corvent::tun::platform
