// The machine's files for the payload checks.
#include <windows.h>

#include <algorithm>

#include "corvent/base/win32_handle.hpp"
#include "corvent/helper/payload_files.hpp"
#include "payload_writes_win32.hpp"

namespace corvent::helper {
namespace {

using win32::UniqueHandle;
using win32_files::attributes_of;
using win32_files::kStoppedOnSymlink;
using win32_files::open_existing;

// Shares everything, so an open here is not refused because somebody else already has the file
// open for writing or deletion.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Reads in sequence: each call goes on where the last one ended, as the position is kept by the
// handle.
class Win32PayloadFile final : public PayloadFile {
public:
    explicit Win32PayloadFile(UniqueHandle handle) : handle_(std::move(handle)) {}

    std::expected<std::size_t, OsError> read(std::span<std::uint8_t> buffer) override {
        // ReadFile takes a 32-bit count. Without the cap, a buffer of exactly 4 GiB would be cast
        // to 0, and the empty read would look like the end of the file.
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(handle_.get(), buffer.data(), wanted, &got, nullptr)) return std::unexpected(last_os_error("ReadFile"));
        // Zero at the end of the file, which the reading loops take as their sign to stop.
        return got;
    }

private:
    UniqueHandle handle_;
};

// Two views of a path meet here: kind() and open_read() follow a link to its target, while
// open_pinned(), entry_kind() and remove() deal with the entry itself. The class has no fields, so
// one object can serve all callers.
class SystemPayloadFiles final : public PayloadFiles {
public:
    PathKind kind(const std::filesystem::path& path) override {
        // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS; without it a folder
        // would come out as Missing.
        auto handle = open_existing(path, FILE_READ_ATTRIBUTES, kShareAll, FILE_FLAG_BACKUP_SEMANTICS);
        // Every failure to open reads as Missing, denied access included.
        if (!handle) return PathKind::Missing;
        auto attributes = attributes_of(handle->get());
        if (!attributes) return PathKind::Missing;
        return (*attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
    }

    std::expected<std::unique_ptr<PayloadFile>, OsError> open_read(const std::filesystem::path& path) override {
        // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened, so it ends as an error
        // here.
        auto handle = open_existing(path, GENERIC_READ, kShareAll, FILE_FLAG_SEQUENTIAL_SCAN);
        if (!handle) return std::unexpected(std::move(handle.error()));
        return std::make_unique<Win32PayloadFile>(std::move(*handle));
    }

    // Shares reading only, so writers, deleters and renamers (which need
    // DELETE access) are refused while the handle lives; the link itself is
    // opened rather than followed, and refused.
    std::expected<std::unique_ptr<PayloadFile>, OsError> open_pinned(const std::filesystem::path& path) override {
        auto handle =
            open_existing(path, GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN);
        if (!handle) return std::unexpected(std::move(handle.error()));
        // Asked of the open handle rather than the path, so the answer is about the very object
        // that is returned.
        auto attributes = attributes_of(handle->get());
        if (!attributes) return std::unexpected(std::move(attributes.error()));
        // The open itself succeeded, so the error is made up here to give callers an ordinary
        // failure to handle.
        if (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            return std::unexpected(os_error_from_code(kStoppedOnSymlink, "CreateFileW"));
        }
        // The same code CreateFileW gives for a folder opened without FILE_FLAG_BACKUP_SEMANTICS,
        // so callers see one answer either way.
        if (*attributes & FILE_ATTRIBUTE_DIRECTORY) {
            return std::unexpected(os_error_from_code(ERROR_ACCESS_DENIED, "CreateFileW"));
        }
        return std::make_unique<Win32PayloadFile>(std::move(*handle));
    }

    EntryKind entry_kind(const std::filesystem::path& path) override { return win32_files::entry_kind(path); }
    std::expected<std::vector<std::filesystem::path>, OsError> list_folder(const std::filesystem::path& folder) override {
        return win32_files::list_folder(folder);
    }
    std::expected<void, OsError> create_folder(const std::filesystem::path& folder, std::string_view sddl) override {
        return win32_files::create_folder(folder, sddl);
    }
    std::expected<void, CopyError> copy_limited(const std::filesystem::path& source,
                                                const std::filesystem::path& destination,
                                                std::uint64_t limit) override {
        return win32_files::copy_limited(source, destination, limit);
    }
    std::expected<void, OsError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) override {
        return win32_files::write_file_atomic(path, bytes);
    }
    std::expected<void, OsError> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return win32_files::rename(from, to);
    }
    std::expected<void, OsError> remove(const std::filesystem::path& path) override { return win32_files::remove(path); }
    std::expected<std::unique_ptr<HeldFolder>, OsError> hold_folder(const std::filesystem::path& folder) override {
        return win32_files::hold_folder(folder);
    }
};

}  // namespace

PayloadFiles& system_payload_files() {
    // Built on the first call, which C++ makes safe across threads, and kept until the program
    // ends, so the reference may be stored.
    static SystemPayloadFiles files;
    return files;
}

}  // namespace corvent::helper
