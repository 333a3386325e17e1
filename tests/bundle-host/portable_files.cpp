/*
 * Implements the bundle file interface with POSIX calls and std::filesystem. PortableFiles opens
 * files and hands each descriptor to a reader or writer, which owns it through Descriptor until it
 * is closed. System errors pass through failure, which turns an errno value into a FileError. A
 * writer's bytes are flushed to disk by finish, so a caller must end a successful write with it.
 */
#include "portable_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "corvent/base/file_tree.hpp"
#include "corvent/base/os_error.hpp"

namespace corvent::bundle_host {
namespace {

namespace fs = std::filesystem;
using bundle::EntryInfo;
using bundle::EntryType;
using bundle::FileError;
using bundle::FileResult;

// The first field tells absence from other trouble: ENOENT and ENOTDIR set it, EACCES does not.
// Callers pass errno by value, so it is read before a Descriptor's destructor can change it by
// closing.
std::unexpected<FileError> failure(const char* call, int code) {
    return std::unexpected(
        FileError{code == ENOENT || code == ENOTDIR, os_error_from_code(static_cast<std::uint32_t>(code), call)});
}

std::unexpected<FileError> failure(const char* call, const std::error_code& code) { return failure(call, code.value()); }

// Sole owner of a descriptor, with -1 for none. Copying is deleted because two owners would close
// the same number twice, and the second close could hit a file opened in between.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Hands the descriptor to the caller and leaves -1 behind, so the destructor does nothing.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

class PortableReader final : public bundle::FileReader {
public:
    PortableReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const override { return size_; }
    // Loops because pread may return less than asked; a short count therefore means the end of the
    // file. With 100 bytes, offset 90 and a buffer of 64, the first call gives 10, the next gives
    // 0, and 10 is returned. The offset is passed in each call, so the file position left by
    // open_read does not matter.
    FileResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> into) override {
        std::size_t done = 0;
        while (done < into.size()) {
            const auto got = ::pread(fd_.get(), into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
            // A signal arrived before anything was read; done is unchanged, so the same range is
            // asked for again.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return failure("pread", errno);
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

private:
    Descriptor fd_;
    std::uint64_t size_;
};

class PortableWriter final : public bundle::FileWriter {
public:
    explicit PortableWriter(int fd) : fd_(fd) {}
    // write may take only part of the bytes, so the loop goes on from what was accepted until the
    // span is used up.
    FileResult<void> write(std::span<const std::uint8_t> bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto put = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return failure("write", errno);
            done += static_cast<std::size_t>(put);
        }
        return {};
    }
    // fsync comes first, as it needs the open descriptor. If it fails, the destructor still closes
    // the file. A writer dropped without finish is closed too, but with no flush and no error
    // reported.
    FileResult<void> finish() override {
        if (::fsync(fd_.get()) != 0) return failure("fsync", errno);
        // Ownership is given up before the result is known, so a failing close is not repeated by
        // the destructor.
        if (::close(fd_.release()) != 0) return failure("close", errno);
        return {};
    }

private:
    Descriptor fd_;
};

class PortableFiles final : public bundle::BundleFiles {
public:
    FileResult<EntryInfo> inspect(const fs::path& path) override {
        std::error_code error;
        // symlink_status looks at the entry itself, so a link to a folder is reported as Link and
        // not as Directory.
        const auto status = fs::symlink_status(path, error);
        if (error) return failure("lstat", error);
        switch (status.type()) {
            case fs::file_type::regular: {
                const auto size = fs::file_size(path, error);
                if (error) return failure("stat", error);
                return EntryInfo{EntryType::File, size};
            }
            case fs::file_type::directory: return EntryInfo{EntryType::Directory, 0};
            case fs::file_type::symlink: return EntryInfo{EntryType::Link, 0};
            default: return EntryInfo{EntryType::Other, 0};
        }
    }
    FileResult<std::unique_ptr<bundle::FileReader>> open_read(const fs::path& path) override {
        // O_NOFOLLOW makes the open fail if the last part of the path is a link; O_CLOEXEC keeps
        // the descriptor out of programs started later.
        Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) return failure("open", errno);
        const auto end = ::lseek(fd.get(), 0, SEEK_END);
        if (end < 0) return failure("lseek", errno);
        return std::make_unique<PortableReader>(fd.release(), static_cast<std::uint64_t>(end));
    }
    FileResult<std::unique_ptr<bundle::FileWriter>> create_file(const fs::path& path) override {
        // An existing file is emptied, not refused. The mode 0644 is further reduced by the
        // process's umask.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return failure("open", errno);
        return std::make_unique<PortableWriter>(fd);
    }
    FileResult<void> create_directories(const fs::path& path) override {
        std::error_code error;
        fs::create_directories(path, error);
        if (error) return failure("mkdir", error);
        return {};
    }
    FileResult<std::vector<std::string>> list_names(const fs::path& folder) override {
        std::error_code error;
        std::vector<std::string> names;
        // A failed increment sets error and ends the loop, so the check after it must stay:
        // without it a partial list would pass for a full one.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            names.push_back(it->path().filename().string());
        }
        if (error) return failure("readdir", error);
        return names;
    }
    FileResult<void> rename(const fs::path& from, const fs::path& to) override {
        // The seam's rename never replaces; one process owns a root, so looking first is enough here.
        std::error_code error;
        // Looking without following links means that a dangling link at the target also counts as
        // taken.
        if (fs::exists(fs::symlink_status(to, error))) return failure("rename", EEXIST);
        if (::rename(from.c_str(), to.c_str()) != 0) return failure("rename", errno);
        return {};
    }
    FileResult<void> replace(const fs::path& from, const fs::path& to) override {
        // POSIX rename swaps the target in one step, so a reader of that path sees the old file or
        // the new one, not a gap.
        if (::rename(from.c_str(), to.c_str()) != 0) return failure("rename", errno);
        return {};
    }
    // Succeeds when nothing is there, so it can be repeated. A link is unlinked itself and its
    // target left alone; just a real folder goes to the recursive removal.
    FileResult<void> remove_tree(const fs::path& path) override {
        std::error_code error;
        const auto status = fs::symlink_status(path, error);
        if (error && error != std::errc::no_such_file_or_directory) return failure("lstat", error);
        if (!fs::exists(status)) return {};
        if (status.type() != fs::file_type::directory) {
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failure("unlink", errno);
            return {};
        }
        // The helper's result is used here as yes or no, so EIO is reported in place of a precise
        // cause.
        if (!files::remove_tree(path)) return failure("remove_tree", EIO);
        return {};
    }
};

}  // namespace

bundle::BundleFiles& portable_bundle_files() {
    // Created on the first call and kept until the program ends. It has no data members, so
    // callers share it without a lock.
    static PortableFiles files;
    return files;
}

}  // namespace corvent::bundle_host
