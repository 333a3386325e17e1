/*
 * Writes the profile text to a temporary file and renames it over the target, reporting the first
 * failing call as an OsError.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core_process_files.hpp"

namespace corvent::mihomo::detail {
namespace {

OsError errno_error() { return os_error_from_code(static_cast<std::uint32_t>(errno)); }

}  // namespace

std::expected<void, OsError> write_through_temporary(const std::filesystem::path& target,
                                                     const std::filesystem::path& temporary, std::string_view text) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(errno_error());
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            // Saved before close, which may overwrite errno.
            const OsError error = errno_error();
            ::close(fd);
            return std::unexpected(error);
        }
        // A write may take just part of the text: 4096 of 10000 bytes leaves 5904 for the next
        // round.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    // Close can report a late write error, so it is checked before the rename touches the target.
    if (::close(fd) != 0) return std::unexpected(errno_error());
    if (std::rename(temporary.c_str(), target.c_str()) != 0) return std::unexpected(errno_error());
    return {};
}

}  // namespace corvent::mihomo::detail
