/*
 * Tells whether the current process is elevated by querying its own token; a failed query, or a
 * platform other than Windows, counts as not elevated.
 */
#include "corvent/client_runtime/elevation.hpp"

#ifdef _WIN32
#include <windows.h>

#include "corvent/base/win32_handle.hpp"
#endif

namespace corvent::client_runtime {

#ifdef _WIN32

bool is_process_elevated() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    // Owned from here on, so the early return below closes the token as well.
    const win32::UniqueHandle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) return false;
    return elevation.TokenIsElevated != 0;
}

#else

bool is_process_elevated() { return false; }

#endif

}  // namespace corvent::client_runtime
