#pragma once
// Whether another process is still there, for suites that start real child
// processes.
#include <chrono>
#include <cstdint>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace corvent::testing {

// Whether the process still exists after waiting up to `bound` for it to go
// away (a killed process takes a moment to be torn down).
inline bool still_alive_after(std::uint32_t pid, std::chrono::seconds bound) {
#ifdef _WIN32
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return false;
    const DWORD result = WaitForSingleObject(process, static_cast<DWORD>(bound.count() * 1000));
    CloseHandle(process);
    return result != WAIT_OBJECT_0;
#else
    const auto deadline = std::chrono::steady_clock::now() + bound;
    do {
        if (kill(static_cast<pid_t>(pid), 0) != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return true;
#endif
}

}  // namespace corvent::testing
