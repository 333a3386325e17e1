#include <windows.h>

#include <algorithm>

#include "core_process_files.hpp"
#include "corvent/base/win32_handle.hpp"

namespace corvent::mihomo::detail {

std::expected<void, OsError> create_directories(const std::filesystem::path& folder) {
    // CreateDirectoryW itself, so a failure carries its Win32 code.
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(folder, ec);
    if (ec) return std::unexpected(os_error_from_code(ERROR_INVALID_NAME));
    std::filesystem::path current;
    for (const auto& part : absolute) {
        current /= part;
        if (!current.has_relative_path()) continue;  // the root itself
        if (CreateDirectoryW(current.c_str(), nullptr)) continue;
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(current.c_str());
        const bool is_folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // An existing folder is fine whatever the error (a share root refuses creation).
        if (is_folder) continue;
        return std::unexpected(os_error_from_code(error));
    }
    return {};
}

std::expected<void, OsError> write_through_temporary(const std::filesystem::path& target,
                                                     const std::filesystem::path& temporary, std::string_view text) {
    {
        win32::UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                             nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return std::unexpected(last_os_error());
        while (!text.empty()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
            DWORD written = 0;
            if (!WriteFile(file.get(), text.data(), chunk, &written, nullptr)) return std::unexpected(last_os_error());
            text.remove_prefix(written);
        }
    }
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return std::unexpected(last_os_error());
    }
    return {};
}

}  // namespace corvent::mihomo::detail
