// Outside Windows files have no share modes: the file is held open, and its
// bytes are read back through that descriptor.
#include <fcntl.h>
#include <unistd.h>

#include "held_installer_impl.hpp"

namespace corvent::client::app {

std::expected<void, OsError> write_new_file(const std::filesystem::path& path, std::string_view body) {
    // O_EXCL makes the open fail when the name already exists, even as a symbolic link, so
    // existing content is never overwritten. Mode 0700 gives the owner, and nobody else, the right
    // to execute the file.
    posix::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
    if (!fd) return std::unexpected(last_os_error("open"));
    while (!body.empty()) {
        const ssize_t n = ::write(fd.get(), body.data(), body.size());
        if (n < 0) return std::unexpected(last_os_error("write"));
        // write may accept fewer bytes than it was offered, so only the accepted prefix is dropped
        // and the loop offers the rest. An empty body skips the loop and leaves an empty file.
        body.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd.get()) != 0) return std::unexpected(last_os_error("fsync"));
    return {};
}

std::expected<std::unique_ptr<HeldInstaller::Impl>, OsError> hold_for_reading(const std::filesystem::path& path) {
    posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::unexpected(last_os_error("open"));
    auto held = std::make_unique<HeldInstaller::Impl>();
    held->path = path;
    held->file = std::move(fd);
    return held;
}

std::expected<std::string, OsError> read_held(HeldInstaller::Impl& held, std::uint64_t limit) {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < limit) {
        // The offset is the count of bytes gathered so far, and pread leaves the descriptor's own
        // position alone, so a repeated call starts at byte 0 again.
        const ssize_t n = ::pread(held.file.get(), buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
        if (n < 0) return std::unexpected(last_os_error("pread"));
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // The last chunk can overshoot: with a limit of 11 and a large file, the first read may bring
    // 65536 bytes, which are cut to 11.
    if (bytes.size() > limit) bytes.resize(limit);
    return bytes;
}

void* HeldInstaller::native_handle() const { return nullptr; }

}  // namespace corvent::client::app
