#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "corvent/base/atomic_json_file.hpp"
#include "corvent/base/file_io.hpp"

namespace corvent::files {
namespace {

class PosixTempFile final : public TempFileHandle {
public:
    explicit PosixTempFile(int fd) : fd_(fd) {}
    ~PosixTempFile() override { close(); }

    std::expected<void, OsError> write_all(std::span<const char> data) override {
        while (!data.empty()) {
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(last_os_error());
            }
            data = data.subspan(static_cast<std::size_t>(n));
        }
        return {};
    }
    std::expected<void, OsError> flush() override {
        if (::fsync(fd_) != 0) return std::unexpected(last_os_error());
        return {};
    }
    void close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class PosixWriteOps final : public AtomicWriteOps {
public:
    std::expected<void, OsError> create_directories(const std::filesystem::path& folder) override {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::unexpected(os_error_from_code(static_cast<std::uint32_t>(ec.value())));
        return {};
    }
    std::expected<std::unique_ptr<TempFileHandle>, OsError> create_new(const std::filesystem::path& path) override {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return std::unexpected(last_os_error());
        return std::make_unique<PosixTempFile>(fd);
    }
    std::expected<void, std::string> replace(const std::filesystem::path& temporary,
                                             const std::filesystem::path& target) override {
        return atomic_replace(temporary, target);
    }
    void remove(const std::filesystem::path& path) override { ::unlink(path.c_str()); }
};

}  // namespace

std::expected<void, std::string> atomic_replace(const std::filesystem::path& temporary,
                                                const std::filesystem::path& target) {
    if (::rename(temporary.c_str(), target.c_str()) != 0) return std::unexpected(last_os_error().with_hresult());
    return {};
}

AtomicWriteOps& system_write_ops() {
    static PosixWriteOps ops;
    return ops;
}

std::expected<std::string, OsError> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_os_error());
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            OsError error = last_os_error();
            ::close(fd);
            return std::unexpected(error);
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

}  // namespace corvent::files
