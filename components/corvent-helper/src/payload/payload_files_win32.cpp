// The machine's files for the payload checks.
#include <windows.h>

#include <algorithm>

#include "corvent/base/win32_handle.hpp"
#include "corvent/helper/payload_files.hpp"

namespace corvent::helper {
namespace {

using win32::UniqueHandle;

// ERROR_STOPPED_ON_SYMLINK, which MinGW's headers lack.
constexpr DWORD kStoppedOnSymlink = 681;

class Win32PayloadFile final : public PayloadFile {
public:
    explicit Win32PayloadFile(UniqueHandle handle) : handle_(std::move(handle)) {}

    std::expected<std::size_t, OsError> read(std::span<std::uint8_t> buffer) override {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(handle_.get(), buffer.data(), wanted, &got, nullptr)) return std::unexpected(last_os_error("ReadFile"));
        return got;
    }

private:
    UniqueHandle handle_;
};

std::expected<UniqueHandle, OsError> open(const std::filesystem::path& path, DWORD access, DWORD share, DWORD flags) {
    UniqueHandle handle(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!handle) return std::unexpected(last_os_error("CreateFileW"));
    return handle;
}

std::expected<DWORD, OsError> attributes_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return std::unexpected(last_os_error("GetFileInformationByHandle"));
    return info.dwFileAttributes;
}

class SystemPayloadFiles final : public PayloadFiles {
public:
    PathKind kind(const std::filesystem::path& path) override {
        auto handle = open(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           FILE_FLAG_BACKUP_SEMANTICS);
        if (!handle) return PathKind::Missing;
        auto attributes = attributes_of(handle->get());
        if (!attributes) return PathKind::Missing;
        return (*attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
    }

    std::expected<std::unique_ptr<PayloadFile>, OsError> open_read(const std::filesystem::path& path) override {
        auto handle = open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           FILE_FLAG_SEQUENTIAL_SCAN);
        if (!handle) return std::unexpected(std::move(handle.error()));
        return std::make_unique<Win32PayloadFile>(std::move(*handle));
    }

    // Shares reading only, so writers, deleters and renamers (which need
    // DELETE access) are refused while the handle lives; the link itself is
    // opened rather than followed, and refused.
    std::expected<std::unique_ptr<PayloadFile>, OsError> open_pinned(const std::filesystem::path& path) override {
        auto handle = open(path, GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN);
        if (!handle) return std::unexpected(std::move(handle.error()));
        auto attributes = attributes_of(handle->get());
        if (!attributes) return std::unexpected(std::move(attributes.error()));
        if (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            return std::unexpected(os_error_from_code(kStoppedOnSymlink, "CreateFileW"));
        }
        if (*attributes & FILE_ATTRIBUTE_DIRECTORY) {
            return std::unexpected(os_error_from_code(ERROR_ACCESS_DENIED, "CreateFileW"));
        }
        return std::make_unique<Win32PayloadFile>(std::move(*handle));
    }
};

}  // namespace

PayloadFiles& system_payload_files() {
    static SystemPayloadFiles files;
    return files;
}

}  // namespace corvent::helper
