/*
 * Reads a whole file into a string through a Win32 handle, checking the byte limit against the
 * reported size first and again while the data comes in.
 */
#include <windows.h>

#include <limits>

#include "corvent/base/file_io.hpp"
#include "corvent/base/win32_handle.hpp"

namespace corvent::files {

std::expected<std::string, OsError> read_file(const std::filesystem::path& path) {
    return read_file(path, std::numeric_limits<std::uint64_t>::max());
}

std::expected<std::string, OsError> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // Full sharing lets others write, rename or delete the file during the read, so its size may
    // change after it is queried.
    const win32::UniqueHandle handle(CreateFileW(path.c_str(), GENERIC_READ,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return std::unexpected(last_os_error("CreateFileW"));
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle.get(), &size)) return std::unexpected(last_os_error("GetFileSizeEx"));
    const auto too_large = [] { return std::unexpected(os_error_from_code(ERROR_FILE_TOO_LARGE, "ReadFile")); };
    // Refused here, a large file costs neither the reserve nor a read.
    if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes) return too_large();

    std::string content;
    content.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(handle.get(), buffer, sizeof buffer, &read, nullptr)) {
            return std::unexpected(last_os_error("ReadFile"));
        }
        // A successful read of zero bytes marks the end of the file, wherever that now lies.
        if (read == 0) break;
        // Compares with the room left instead of adding, which could overflow. With a limit of 10
        // and 8 bytes held, a read of 3 is refused.
        if (read > max_bytes - content.size()) return too_large();
        content.append(buffer, read);
    }
    return content;
}

}  // namespace corvent::files
