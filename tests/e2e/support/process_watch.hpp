#pragma once
// Watching another process end. On Windows the process is opened first, so
// that a reused process id cannot be mistaken for it.
#include <chrono>
#include <cstdint>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include "corvent/base/win32_handle.hpp"
#else
#include <signal.h>
#endif

namespace corvent::e2e {

class WatchedProcess {
public:
    explicit WatchedProcess(std::uint32_t pid) : pid_(pid) {
#ifdef _WIN32
        handle_.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        if (!handle_) open_error_ = GetLastError();
#endif
    }

    // True once the process has ended, waiting up to `bound` for it.
    bool ends_within(std::chrono::milliseconds bound) const {
#ifdef _WIN32
        // No such process any more.
        if (!handle_) return open_error_ == ERROR_INVALID_PARAMETER;
        return WaitForSingleObject(handle_.get(), static_cast<DWORD>(bound.count())) == WAIT_OBJECT_0;
#else
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            if (::kill(static_cast<pid_t>(pid_), 0) != 0) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
#endif
    }

    bool alive() const { return !ends_within(std::chrono::milliseconds(0)); }

private:
    std::uint32_t pid_;
#ifdef _WIN32
    win32::UniqueHandle handle_;
    DWORD open_error_ = ERROR_SUCCESS;
#endif
};

}  // namespace corvent::e2e
