#include "corvent/winproxy/win32_process_inspector.hpp"

#include <windows.h>

#include "corvent/base/win32_handle.hpp"

namespace corvent::winproxy {
namespace {

std::optional<std::uint64_t> creation_time_of(HANDLE process) {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    return static_cast<std::uint64_t>(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

// Without SYNCHRONIZE the exit code tells whether the process still runs.
ProcessLookup lookup_with_limited_rights(std::uint32_t pid) {
    win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        const DWORD error = GetLastError();
        if (error == ERROR_INVALID_PARAMETER) return {ProcessLookup::State::NoSuchProcess};
        if (error == ERROR_ACCESS_DENIED) return {ProcessLookup::State::Unqueryable};
        return {ProcessLookup::State::Unknown};
    }
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process.get(), &exit_code)) return {ProcessLookup::State::Unknown};
    if (exit_code != STILL_ACTIVE) return {ProcessLookup::State::Exited};
    return {ProcessLookup::State::Running, creation_time_of(process.get())};
}

}  // namespace

BackendResult<ProcessIdentity> Win32ProcessInspector::current() {
    const auto created = creation_time_of(GetCurrentProcess());
    if (!created) return std::unexpected(BackendError::from_os("inspect current process", GetLastError()));
    return ProcessIdentity{GetCurrentProcessId(), *created};
}

ProcessLookup Win32ProcessInspector::lookup(std::uint32_t pid) {
    win32::UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        const DWORD error = GetLastError();
        if (error == ERROR_INVALID_PARAMETER) return {ProcessLookup::State::NoSuchProcess};
        // Processes of other accounts may refuse SYNCHRONIZE; the limited
        // query right still tells whether the id was reused.
        if (error == ERROR_ACCESS_DENIED) return lookup_with_limited_rights(pid);
        return {ProcessLookup::State::Unknown};
    }
    switch (WaitForSingleObject(process.get(), 0)) {
        case WAIT_TIMEOUT:
            return {ProcessLookup::State::Running, creation_time_of(process.get())};
        case WAIT_FAILED:
            return {ProcessLookup::State::Unknown};
        default:
            return {ProcessLookup::State::Exited};
    }
}

}  // namespace corvent::winproxy
