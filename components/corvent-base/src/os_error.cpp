/*
 * Turns system error codes into OsError values with readable text, and formats them for display.
 * The ways of making one meet in system_message, which asks Windows or strerror for the text; on
 * Windows a module's own message table can be tried first. The last_os_error functions read the
 * thread's current error, so they must be called right after the call that failed.
 */
#include "corvent/base/os_error.hpp"

#include <cstdio>
#include <optional>

#ifdef _WIN32
#include <windows.h>

#include "corvent/base/utf.hpp"
#include "corvent/base/win32_handle.hpp"
#else
#include <cerrno>
#include <cstring>
#endif

namespace corvent {
namespace {

// Windows ends its messages with a line break, which would split the texts built from them.
std::string trim_trailing_space(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

#ifdef _WIN32
// The text of `code` from the message table of `module`, or from the system's
// own when `module` is null.
std::optional<std::string> format_message(HMODULE module, std::uint32_t code) {
    const DWORD source = module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
    win32::UniqueLocalMemory buffer;
    // The call allocates the text itself and hands it to buffer, which owns it from then on.
    // Inserts are ignored because no arguments are passed, so a placeholder such as %1 stays in
    // the text.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS, module,
                                        code, 0, reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
    if (length == 0 || !buffer) return std::nullopt;
    std::string text = utf::from_wide(std::wstring_view(static_cast<const wchar_t*>(buffer.get()), length));
    return trim_trailing_space(std::move(text));
}
#endif

std::string system_message(std::uint32_t code) {
#ifdef _WIN32
    // A code without a system text still gets a message with its number.
    return format_message(nullptr, code).value_or("Unknown error " + std::to_string(code));
#else
    return trim_trailing_space(std::strerror(static_cast<int>(code)));
#endif
}

}  // namespace

std::string OsError::with_hresult() const { return message + " (" + hresult_text(code) + ")"; }

std::string OsError::with_code() const { return message + " (os error " + std::to_string(code) + ")"; }

// With call "open", message "No such file or directory" and code 2 this gives "open failed: No
// such file or directory (os error 2)".
std::string OsError::display() const {
    if (call.empty()) return with_code();
    return call + " failed: " + with_code();
}

OsError os_error_from_code(std::uint32_t code) { return OsError{code, system_message(code)}; }

OsError os_error_from_code(std::uint32_t code, std::string_view call) {
    return OsError{code, system_message(code), std::string(call)};
}

#ifdef _WIN32
OsError os_error_from_module_code(std::uint32_t code, const wchar_t* module_name) {
    // Finds only a module already loaded in this process and takes no reference to it. If it is
    // not loaded or has no text for the code, the system's text is used.
    if (const HMODULE module = GetModuleHandleW(module_name); module != nullptr) {
        if (auto text = format_message(module, code)) return OsError{code, std::move(*text)};
    }
    return os_error_from_code(code);
}
#endif

OsError last_os_error() {
#ifdef _WIN32
    return os_error_from_code(GetLastError());
#else
    return os_error_from_code(static_cast<std::uint32_t>(errno));
#endif
}

OsError last_os_error(std::string_view call) {
    // The code is captured before the call name is copied, as that copy may allocate and disturb
    // the error state.
    OsError error = last_os_error();
    error.call = call;
    return error;
}

std::string hresult_text(std::uint32_t code) {
    // HRESULT_FROM_WIN32: zero, and values that already are HRESULTs (the
    // failure bit set), stay as they are; otherwise facility 7 with the
    // failure bit and the code in the low 16 bits.
    const bool already_hresult = code == 0 || (code & 0x80000000u) != 0;
    // Code 5 becomes 0x80070005, while 0x80004005 has the failure bit and stays unchanged.
    const std::uint32_t hr = already_hresult ? code : (0x80070000u | (code & 0xFFFFu));
    // Room for "0x", eight digits and the closing NUL.
    char buffer[11];
    std::snprintf(buffer, sizeof buffer, "0x%08X", hr);
    return buffer;
}

}  // namespace corvent
