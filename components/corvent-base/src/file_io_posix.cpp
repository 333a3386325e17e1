/*
 * Reads a whole file into a string under a byte limit, checking the limit against the reported
 * size first and again on the bytes that really arrive.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "corvent/base/file_io.hpp"
#include "corvent/base/unique_fd.hpp"

namespace corvent::files {

std::expected<std::string, OsError> read_file(const std::filesystem::path& path) {
    return read_file(path, std::numeric_limits<std::uint64_t>::max());
}

std::expected<std::string, OsError> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    const posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error("open"));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_os_error("fstat"));
    const auto too_large = [] { return std::unexpected(os_error_from_code(EFBIG, "read")); };
    // Refuses a large file before reserving memory for it. The size is only a first answer, as the
    // file can grow while it is read.
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return too_large();

    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            // A signal broke off the read before any data came, so it is tried again.
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error("read"));
        }
        if (n == 0) break;
        // content never exceeds max_bytes, so the subtraction cannot wrap. With a limit of 100 and
        // 90 bytes held, 10 more pass and 11 are refused.
        if (static_cast<std::uint64_t>(n) > max_bytes - content.size()) return too_large();
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

}  // namespace corvent::files
