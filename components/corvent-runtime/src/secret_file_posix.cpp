/*
 * Implements the secret store's file operations with POSIX calls, keeping errno values in the
 * error so that ENOENT can be recognised.
 */
#include <unistd.h>

#include <cerrno>

#include "secret_file.hpp"

namespace corvent::runtime::detail {

bool is_not_found(const OsError& error) { return error.code == ENOENT; }

std::expected<void, OsError> delete_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return std::unexpected(last_os_error("unlink"));
    return {};
}

}  // namespace corvent::runtime::detail
