/*
 * Implements the journal's file checks and removal with POSIX calls.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "journal_files_platform.hpp"

namespace corvent::tun::platform {

bool is_missing_file_error(const OsError& error) { return error.code == ENOENT || error.code == ENOTDIR; }

bool path_exists(const std::filesystem::path& path) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link with no target still counts as something at
    // the path.
    return ::lstat(path.c_str(), &info) == 0;
}

std::expected<void, OsError> remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return std::unexpected(last_os_error("unlink"));
    return {};
}

}  // namespace corvent::tun::platform
