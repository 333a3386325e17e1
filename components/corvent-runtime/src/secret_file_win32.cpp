/*
 * Implements the secret store's file operations with Win32 calls; a missing file and a missing
 * folder have separate error codes, and both count as not found.
 */
#include <windows.h>

#include "secret_file.hpp"

namespace corvent::runtime::detail {

bool is_not_found(const OsError& error) {
    return error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_PATH_NOT_FOUND;
}

std::expected<void, OsError> delete_file(const std::filesystem::path& path) {
    if (!DeleteFileW(path.c_str())) return std::unexpected(last_os_error("DeleteFileW"));
    return {};
}

}  // namespace corvent::runtime::detail
