#pragma once
// A suspended copy of the test program: a real second process whose life the
// test controls. It never runs a line of code. An SDDL text gives the process
// object that security descriptor, so that opening it by id is refused the
// rights the descriptor withholds.
#include <windows.h>
#include <sddl.h>

#include <string>

#include "corvent/base/win32_handle.hpp"
#include "corvent/winproxy/process_identity.hpp"

namespace corvent::winproxy {

class ChildProcess {
public:
    explicit ChildProcess(const wchar_t* sddl = nullptr) {
        win32::UniqueLocalMemory descriptor;
        SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
        if (sddl != nullptr) {
            PSECURITY_DESCRIPTOR converted = nullptr;
            if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &converted, nullptr)) {
                return;
            }
            descriptor.reset(converted);
            attributes.lpSecurityDescriptor = converted;
        }
        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(path, length) + L"\" --gtest_list_tests";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (CreateProcessW(nullptr, command.data(), sddl != nullptr ? &attributes : nullptr, nullptr, FALSE,
                           CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
            process_.reset(info.hProcess);
            thread_.reset(info.hThread);
            pid_ = info.dwProcessId;
        }
    }
    ~ChildProcess() { end(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return static_cast<bool>(process_); }

    // The creator's handle has every right, whatever the descriptor says.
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
