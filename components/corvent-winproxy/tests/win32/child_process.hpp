#pragma once
// A suspended copy of the test program: a real second process whose life the
// test controls. It never runs a line of code.
#include <windows.h>

#include <string>

#include "corvent/base/win32_handle.hpp"
#include "corvent/winproxy/process_identity.hpp"

namespace corvent::winproxy {

class ChildProcess {
public:
    ChildProcess() {
        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(path, length) + L"\" --gtest_list_tests";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW,
                           nullptr, nullptr, &startup, &info)) {
            process_.reset(info.hProcess);
            thread_.reset(info.hThread);
            pid_ = info.dwProcessId;
        }
    }
    ~ChildProcess() { end(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return static_cast<bool>(process_); }

    ProcessIdentity identity() const {
        FILETIME created{}, exited{}, kernel{}, user{};
        GetProcessTimes(process_.get(), &created, &exited, &kernel, &user);
        return {pid_, static_cast<std::uint64_t>(created.dwHighDateTime) << 32 | created.dwLowDateTime};
    }

    // Ends the process; the handle stays open, so its id is not reused.
    void end() {
        if (!process_) return;
        TerminateProcess(process_.get(), 3);
        WaitForSingleObject(process_.get(), 10000);
    }

private:
    win32::UniqueHandle process_;
    win32::UniqueHandle thread_;
    DWORD pid_ = 0;
};

}  // namespace corvent::winproxy
