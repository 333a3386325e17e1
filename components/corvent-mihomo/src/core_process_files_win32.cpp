/*
 * Puts text on disk by filling a temporary file and then renaming it over the target. Any failure
 * returns before the target changes.
 */
#include <windows.h>

#include <algorithm>

#include "core_process_files.hpp"
#include "corvent/base/win32_handle.hpp"

namespace corvent::mihomo::detail {

std::expected<void, OsError> write_through_temporary(const std::filesystem::path& target,
                                                     const std::filesystem::path& temporary, std::string_view text) {
    {
        win32::UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                             nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return std::unexpected(last_os_error());
        while (!text.empty()) {
            // WriteFile takes a 32-bit count, so longer text goes out in pieces: 3 GiB needs at
            // least three writes.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
            DWORD written = 0;
            if (!WriteFile(file.get(), text.data(), chunk, &written, nullptr)) return std::unexpected(last_os_error());
            text.remove_prefix(written);
        }
    }
    // The inner scope has closed the write handle by now, so the rename runs on a finished file.
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return std::unexpected(last_os_error());
    }
    return {};
}

}  // namespace corvent::mihomo::detail
