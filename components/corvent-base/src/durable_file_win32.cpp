// The write steps of durable_file.hpp on Windows.
#include <windows.h>

#include <algorithm>

#include "corvent/base/durable_file.hpp"
#include "corvent/base/win32_handle.hpp"

namespace corvent::files {
namespace {

// Owns the handle of one temporary for its whole life: bytes go in through write_all, flush sends
// them on to the disk, and close gives the handle up early. Without a close, the handle goes with
// the object.
class Win32TempFile final : public TempFileHandle {
public:
    explicit Win32TempFile(win32::UniqueHandle handle) : handle_(std::move(handle)) {}

    std::expected<void, OsError> write_all(std::span<const char> data) override {
        while (!data.empty()) {
            // WriteFile counts in 32 bits, so the data goes out in pieces of at most 1 GiB. 2.5
            // GiB takes three full writes: 1, 1 and 0.5. A bare cast of exactly 4 GiB would give
            // 0.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
            DWORD written = 0;
            if (!WriteFile(handle_.get(), data.data(), chunk, &written, nullptr)) {
                return std::unexpected(last_os_error("WriteFile"));
            }
            // Moves on by what was written, not by what was asked for, so a short write continues
            // at the first unwritten byte.
            data = data.subspan(written);
        }
        return {};
    }
    std::expected<void, OsError> flush() override {
        // FlushFileBuffers needs a handle with write access, which open_temporary asks for.
        if (!FlushFileBuffers(handle_.get())) return std::unexpected(last_os_error("FlushFileBuffers"));
        return {};
    }
    // handle_ holds no file after this, so write_all and flush have to come first.
    void close() override { handle_.reset(); }

private:
    win32::UniqueHandle handle_;
};

// A failed query also gives false, so a path that cannot be looked at counts as no folder.
bool is_existing_folder(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Shares delete access, so the file can be moved over its target while open.
std::expected<std::unique_ptr<TempFileHandle>, OsError> open_temporary(const std::filesystem::path& path,
                                                                       DWORD disposition) {
    // The disposition alone decides what happens to a file that is already there; both ways of
    // creating share the rest.
    win32::UniqueHandle handle(CreateFileW(path.c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return std::unexpected(last_os_error("CreateFileW"));
    return std::make_unique<Win32TempFile>(std::move(handle));
}

class Win32WriteOps final : public AtomicWriteOps {
public:
    // With the Win32 calls themselves: std::filesystem reports C runtime
    // errno values here, not the system's error codes.
    std::expected<void, OsError> create_directories(const std::filesystem::path& folder) override {
        if (is_existing_folder(folder)) return {};
        if (CreateDirectoryW(folder.c_str(), nullptr)) return {};
        // Read at once, before another call can overwrite the thread's last error.
        DWORD error = GetLastError();
        // An ancestor is missing, so the parents are made first and this folder is tried again.
        // With only C:\a present, C:\a\b\c fails, the inner call makes C:\a\b, and the second try
        // makes c.
        if (error == ERROR_PATH_NOT_FOUND) {
            const std::filesystem::path parent = folder.parent_path();
            // A root is its own parent and a single relative name has an empty one; either would
            // otherwise recurse without end or on nothing.
            if (!parent.empty() && parent != folder) {
                if (auto made = create_directories(parent); !made) return made;
                if (CreateDirectoryW(folder.c_str(), nullptr)) return {};
                error = GetLastError();
            }
        }
        // Somebody else may have made it in the meantime.
        if (error == ERROR_ALREADY_EXISTS && is_existing_folder(folder)) return {};
        // A plain file of this name ends here too, since ERROR_ALREADY_EXISTS counts as success
        // only for a folder.
        return std::unexpected(os_error_from_code(error, "CreateDirectoryW"));
    }
    std::expected<std::unique_ptr<TempFileHandle>, OsError> create_new(const std::filesystem::path& path) override {
        // CREATE_NEW fails when the name is taken, so an existing file is left untouched.
        return open_temporary(path, CREATE_NEW);
    }
    std::expected<std::unique_ptr<TempFileHandle>, OsError> create_or_empty(
        const std::filesystem::path& path) override {
        // CREATE_ALWAYS cuts an existing file down to zero bytes.
        return open_temporary(path, CREATE_ALWAYS);
    }
    std::expected<void, OsError> replace(const std::filesystem::path& temporary,
                                         const std::filesystem::path& target) override {
        return atomic_replace(temporary, target);
    }
    // The result is dropped: the caller gets no word of a file that could not be deleted.
    void remove(const std::filesystem::path& path) override { DeleteFileW(path.c_str()); }
};

}  // namespace

std::expected<void, OsError> atomic_replace(const std::filesystem::path& temporary,
                                            const std::filesystem::path& target) {
    // MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails instead of turning into
    // a copy and delete. Write-through holds the return back until the move has reached the disk.
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return std::unexpected(last_os_error("MoveFileExW"));
    }
    return {};
}

std::expected<void, OsError> move_folder_no_replace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the call fails when the destination exists, which is what
    // keeps it from being replaced.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return std::unexpected(last_os_error("MoveFileExW"));
    }
    return {};
}

AtomicWriteOps& system_write_ops() {
    // Built on the first call and shared from then on; it has no fields, so callers share no state
    // through it.
    static Win32WriteOps ops;
    return ops;
}

}  // namespace corvent::files
