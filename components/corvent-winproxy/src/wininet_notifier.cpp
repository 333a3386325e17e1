#include "corvent/winproxy/wininet_notifier.hpp"

#include <windows.h>
#include <wininet.h>

#include "corvent/base/os_error.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/base/win32_handle.hpp"

namespace corvent::winproxy {
namespace {

// WinINet keeps the texts of its own error codes in its module.
BackendError wininet_error(std::string context, DWORD code) {
    if (code >= INTERNET_ERROR_BASE && code <= INTERNET_ERROR_LAST) {
        win32::UniqueLocalMemory buffer;
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"wininet.dll"), code, 0, reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
        if (length != 0 && buffer) {
            std::string text = utf::from_wide(std::wstring_view(static_cast<const wchar_t*>(buffer.get()), length));
            while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
            return BackendError{std::move(context), OsError{code, std::move(text)}.with_code()};
        }
    }
    return BackendError::from_os(std::move(context), code);
}

}  // namespace

BackendResult<void> WinInetNotifier::notify() {
    if (!InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0)) {
        return std::unexpected(wininet_error("notify WinINet settings changed", GetLastError()));
    }
    if (!InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0)) {
        return std::unexpected(wininet_error("refresh WinINet settings", GetLastError()));
    }
    // Programs that do not use WinINet re-read the settings on this message;
    // a hung window must not hold us up, and nobody's answer matters.
    static constexpr wchar_t kArea[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(kArea), SMTO_ABORTIFHUNG, 1000,
                        &ignored);
    return {};
}

}  // namespace corvent::winproxy
