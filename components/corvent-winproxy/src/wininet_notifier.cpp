#include "corvent/winproxy/wininet_notifier.hpp"

#include <windows.h>
#include <wininet.h>

#include "corvent/base/os_error.hpp"

namespace corvent::winproxy {
namespace {

// WinINet keeps the texts of its own error codes in its module.
BackendError wininet_error(std::string context, DWORD code) {
    if (code >= INTERNET_ERROR_BASE && code <= INTERNET_ERROR_LAST) {
        return BackendError{std::move(context), os_error_from_module_code(code, L"wininet.dll").with_code()};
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
