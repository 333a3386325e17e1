#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "corvent/tun/journal_files.hpp"

namespace corvent::tun {
namespace {

class PosixJournalFiles final : public JournalFiles {
public:
    std::expected<std::string, FileReadError> read(const std::filesystem::path& path) override {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail_read();
        std::string content;
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                auto error = fail_read();
                ::close(fd);
                return error;
            }
            if (n == 0) break;
            content.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return content;
    }

    bool exists(const std::filesystem::path& path) override {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    }

    std::expected<void, CreateFileError> create_new(const std::filesystem::path& path, std::string_view bytes) override {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return std::unexpected(CreateFileError{false, last_os_error()});
        std::expected<void, OsError> result;
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                result = std::unexpected(last_os_error());
                break;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        if (result && ::fsync(fd) != 0) result = std::unexpected(last_os_error());
        if (::close(fd) != 0 && result) result = std::unexpected(last_os_error());
        if (!result) return std::unexpected(CreateFileError{true, result.error()});
        return {};
    }

    std::expected<void, OsError> replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_os_error());
        return {};
    }

    std::expected<void, OsError> remove(const std::filesystem::path& path) override {
        if (::unlink(path.c_str()) != 0) return std::unexpected(last_os_error());
        return {};
    }

private:
    static std::unexpected<FileReadError> fail_read() {
        const bool missing = errno == ENOENT || errno == ENOTDIR;
        return std::unexpected(FileReadError{missing, last_os_error()});
    }
};

}  // namespace

JournalFiles& system_journal_files() {
    static PosixJournalFiles files;
    return files;
}

}  // namespace corvent::tun
