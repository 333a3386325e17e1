/*
 * Reads the user of the process's own token and returns the SID in its text form, such as
 * "S-1-5-18".
 */
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <vector>

#include "corvent/base/utf.hpp"
#include "corvent/helper/win32_helper_endpoint.hpp"

namespace corvent::helper {

std::expected<std::string, OsError> current_user_sid() {
    win32::UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        return std::unexpected(last_os_error("OpenProcessToken"));
    }
    DWORD size = 0;
    // Meant to fail: with no buffer it only reports the size needed, so size is checked and not
    // the result.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::unexpected(last_os_error("GetTokenInformation"));
    // TOKEN_USER holds pointers: keep the buffer aligned for them.
    std::vector<std::uintptr_t> buffer((size + sizeof(std::uintptr_t) - 1) / sizeof(std::uintptr_t));
    // The size stays in bytes although the buffer counts words: 44 bytes take (44 + 7) / 8 = 6
    // words of eight bytes.
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return std::unexpected(last_os_error("GetTokenInformation"));
    }
    // The SID that this points to lies in the same buffer, which must therefore outlive the
    // conversion below.
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    win32::UniqueLocalMemory text;
    if (!ConvertSidToStringSidW(user->User.Sid, reinterpret_cast<wchar_t**>(text.put()))) {
        return std::unexpected(last_os_error("ConvertSidToStringSidW"));
    }
    return utf::from_wide(static_cast<const wchar_t*>(text.get()));
}

}  // namespace corvent::helper
