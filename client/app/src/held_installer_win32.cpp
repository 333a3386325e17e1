// On Windows the held handle shares reading only: nobody can write, rename or
// delete the installer while it is held, and WinVerifyTrust reads it through
// this handle.
#include <windows.h>

#include "held_installer_impl.hpp"

namespace corvent::client::app {

std::expected<void, OsError> write_new_file(const std::filesystem::path& path, std::string_view body) {
    // CREATE_NEW fails if the name exists, and share mode 0 keeps other opens out while the bytes
    // are written. The handle closes on return, which hold_for_reading depends on: its read-only
    // sharing would conflict with a write handle still open.
    win32::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::unexpected(last_os_error("CreateFileW"));
    while (!body.empty()) {
        // WriteFile takes a 32-bit length, so the body goes out in pieces of at most 1 MiB; a body
        // of 2.5 MiB takes at least three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(body.size(), 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(file.get(), body.data(), chunk, &written, nullptr)) {
            return std::unexpected(last_os_error("WriteFile"));
        }
        body.remove_prefix(written);
    }
    if (!::FlushFileBuffers(file.get())) return std::unexpected(last_os_error("FlushFileBuffers"));
    return {};
}

std::expected<std::unique_ptr<HeldInstaller::Impl>, OsError> hold_for_reading(const std::filesystem::path& path) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of following it, so the hold
    // applies to the entry at `path` and not to a target elsewhere.
    win32::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return std::unexpected(last_os_error("CreateFileW"));
    auto held = std::make_unique<HeldInstaller::Impl>();
    held->path = path;
    held->file = std::move(file);
    return held;
}

std::expected<std::string, OsError> read_held(HeldInstaller::Impl& held, std::uint64_t limit) {
    LARGE_INTEGER start{};
    // ReadFile advances the position stored with the handle, so each call rewinds first; otherwise
    // a second read would begin where the previous one, or another user of the native handle,
    // stopped.
    if (!::SetFilePointerEx(held.file.get(), start, nullptr, FILE_BEGIN)) {
        return std::unexpected(last_os_error("SetFilePointerEx"));
    }
    std::string bytes;
    std::string buffer(65536, '\0');
    while (bytes.size() < limit) {
        DWORD got = 0;
        if (!::ReadFile(held.file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            return std::unexpected(last_os_error("ReadFile"));
        }
        if (got == 0) break;
        bytes.append(buffer.data(), got);
    }
    if (bytes.size() > limit) bytes.resize(limit);
    return bytes;
}

// The handle stays owned by `impl_`, so the caller must not close it or use it after this object
// is gone.
void* HeldInstaller::native_handle() const { return impl_->file.get(); }

}  // namespace corvent::client::app
