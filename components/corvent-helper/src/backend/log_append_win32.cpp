/*
 * Appends through a handle opened with FILE_APPEND_DATA alone, so the system places the write at
 * the file's end without a seek. OPEN_ALWAYS creates a missing file and keeps an existing one's
 * content.
 */
#include <windows.h>

#include "corvent/base/win32_handle.hpp"
#include "log_append.hpp"

namespace corvent::helper {

bool append_shared(const std::filesystem::path& path, std::string_view text) {
    win32::UniqueHandle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD written = 0;
    const auto size = static_cast<DWORD>(text.size());
    return ::WriteFile(file.get(), text.data(), size, &written, nullptr) != 0 && written == size;
}

}  // namespace corvent::helper
