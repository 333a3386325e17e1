// The write steps of durable_file.hpp on POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "corvent/base/durable_file.hpp"
#include "corvent/base/unique_fd.hpp"

namespace corvent::files {
namespace {

// Owns the descriptor of one file being written. replace_file calls it in the order write_all,
// flush, close.
class PosixTempFile final : public TempFileHandle {
public:
    explicit PosixTempFile(posix::UniqueFd fd) : fd_(std::move(fd)) {}

    std::expected<void, OsError> write_all(std::span<const char> data) override {
        // One write may take only part of the data: if 60 of 100 bytes go out, the next round
        // offers the other 40. A signal that interrupts the call before anything is written is no
        // failure, so it is tried again.
        while (!data.empty()) {
            const ssize_t n = ::write(fd_.get(), data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(last_os_error("write"));
            }
            data = data.subspan(static_cast<std::size_t>(n));
        }
        return {};
    }
    std::expected<void, OsError> flush() override {
        // Has to succeed before the rename, or a crash could leave the new name pointing at
        // contents that never reached the disk.
        if (::fsync(fd_.get()) != 0) return std::unexpected(last_os_error("fsync"));
        return {};
    }
    void close() override { fd_.reset(); }

private:
    posix::UniqueFd fd_;
};

// The caller's flag decides about an existing file: O_EXCL makes the open fail, O_TRUNC empties
// it. The process's umask narrows the 0666 mode, and O_CLOEXEC keeps the descriptor out of
// programs started meanwhile.
std::expected<std::unique_ptr<TempFileHandle>, OsError> open_temporary(const std::filesystem::path& path, int flags) {
    posix::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666));
    if (!fd) return std::unexpected(last_os_error("open"));
    return std::make_unique<PosixTempFile>(std::move(fd));
}

class PosixWriteOps final : public AtomicWriteOps {
public:
    std::expected<void, OsError> create_directories(const std::filesystem::path& folder) override {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // A folder that exists already sets no error, so repeated calls succeed.
        if (ec) return std::unexpected(os_error_from_code(static_cast<std::uint32_t>(ec.value()), "mkdir"));
        return {};
    }
    std::expected<std::unique_ptr<TempFileHandle>, OsError> create_new(const std::filesystem::path& path) override {
        return open_temporary(path, O_EXCL);
    }
    std::expected<std::unique_ptr<TempFileHandle>, OsError> create_or_empty(
        const std::filesystem::path& path) override {
        return open_temporary(path, O_TRUNC);
    }
    std::expected<void, OsError> replace(const std::filesystem::path& temporary,
                                         const std::filesystem::path& target) override {
        return atomic_replace(temporary, target);
    }
    // The result is dropped because this is cleanup after an earlier failure, which is the one
    // worth reporting; the file may not even exist.
    void remove(const std::filesystem::path& path) override { ::unlink(path.c_str()); }
};

}  // namespace

// The rename swaps the name in one step, so anyone opening the target gets the old file or the new
// one, never a mixture. Both paths must be on the same file system, otherwise rename fails.
std::expected<void, OsError> atomic_replace(const std::filesystem::path& temporary,
                                            const std::filesystem::path& target) {
    if (::rename(temporary.c_str(), target.c_str()) != 0) return std::unexpected(last_os_error("rename"));
    // The new name reaches the disk with the folder. The replace has taken
    // place by now, so a folder that cannot be synced is not reported as a
    // failed replace.
    std::filesystem::path folder = target.parent_path();
    // A bare name such as "data.json" has an empty parent, which open would refuse.
    if (folder.empty()) folder = ".";
    if (const posix::UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); directory) {
        (void)::fsync(directory.get());
    }
    return {};
}

std::expected<void, OsError> move_folder_no_replace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
    // The kernel checks for an existing target and moves in one step, so nothing can appear in
    // between; plain rename would replace an empty folder. An existing target makes the call fail.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return std::unexpected(last_os_error("renameat2"));
    }
    std::filesystem::path folder = to.parent_path();
    if (folder.empty()) folder = ".";
    // As in atomic_replace, the move has already happened, so a failed sync of the target's parent
    // is not reported.
    if (const posix::UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); directory) {
        (void)::fsync(directory.get());
    }
    return {};
}

AtomicWriteOps& system_write_ops() {
    // Created on first use and shared by all callers; it holds no state of its own.
    static PosixWriteOps ops;
    return ops;
}

}  // namespace corvent::files
