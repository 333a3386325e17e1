/*
 * Carries out the instance lock's system calls with Win32: the named mutex, finding and raising
 * the other instance's window, and the pause between attempts. The platform object holds no state,
 * so a single static one serves all callers.
 */
#include <windows.h>

#include <string>

#include "corvent/client/app/single_instance.hpp"

namespace corvent::client::app {
namespace {

std::wstring wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

class Win32InstancePlatform final : public InstancePlatform {
public:
    MutexAttempt create_mutex(std::u16string_view name) override {
        // The mutex is created without being owned: the lock rests on the name existing, which
        // lasts until the last handle to it is closed.
        HANDLE handle = CreateMutexW(nullptr, FALSE, wide(name).c_str());
        if (handle == nullptr) return {MutexState::Failed, nullptr};
        // CreateMutexW succeeds in both cases and only the last error tells them apart, so no
        // other system call may come in between.
        const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
        return {existed ? MutexState::AlreadyExists : MutexState::Created, handle};
    }

    void close_mutex(InstanceHandle handle) override {
        if (handle != nullptr) CloseHandle(static_cast<HANDLE>(handle));
    }

    bool activate_window(std::u16string_view window_class, std::u16string_view title) override {
        HWND window = FindWindowW(wide(window_class).c_str(), wide(title).c_str());
        if (window == nullptr) return false;
        // The asynchronous form does not wait for the other process, so a hung instance cannot
        // block this one.
        ShowWindowAsync(window, SW_RESTORE);
        ShowWindowAsync(window, SW_SHOW);
        SetForegroundWindow(window);
        return true;
    }

    void sleep(std::chrono::milliseconds duration) override { Sleep(static_cast<DWORD>(duration.count())); }
};

}  // namespace

InstancePlatform& system_instance_platform() {
    static Win32InstancePlatform platform;
    return platform;
}

}  // namespace corvent::client::app
