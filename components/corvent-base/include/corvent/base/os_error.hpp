#pragma once
// Operating-system errors as values: the Win32 error code on Windows, errno
// elsewhere, with the system's own message and the call that failed.
#include <cstdint>
#include <string>
#include <string_view>

namespace corvent {

struct OsError {
    std::uint32_t code = 0;
    std::string message;  // the system's text, without trailing line break
    // The system call that failed ("CreateProcessW", "DuplicateHandle"), so
    // that a log tells them apart; empty where the caller did not say.
    std::string call;

    // "<message> (0x8007XXXX)": the message followed by the error as an HRESULT.
    std::string with_hresult() const;
    // "<message> (os error <code>)": how engine and service texts show it.
    std::string with_code() const;
    // "<call> failed: <message> (os error <code>)", or with_code() without a
    // call: the form for logs.
    std::string display() const;
};

// The calling thread's last error (GetLastError or errno).
OsError last_os_error();
// The same, naming the call that just failed.
OsError last_os_error(std::string_view call);
OsError os_error_from_code(std::uint32_t code);
OsError os_error_from_code(std::uint32_t code, std::string_view call);
#ifdef _WIN32
// For codes a loaded module keeps the texts of (WinINet's live in wininet.dll):
// the module's text, or the system's when the module has none.
OsError os_error_from_module_code(std::uint32_t code, const wchar_t* module_name);
#endif

// The error as HRESULT_FROM_WIN32 would give it: "0x" and eight upper-case
// hexadecimal digits.
std::string hresult_text(std::uint32_t code);

}  // namespace corvent
