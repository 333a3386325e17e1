/*
 * Opens a process by its pid and tells when it was created and whether it still runs. Since
 * Windows reuses pids, the creation time is what tells two processes with the same pid apart. The
 * rights chosen at opening decide how running gets its answer later.
 */
#include "corvent/base/process_identity.hpp"

namespace corvent::win32 {
namespace {

std::expected<std::uint64_t, OsError> creation_time_of(HANDLE process) {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return std::unexpected(last_os_error("GetProcessTimes"));
    }
    // Joins the two halves into one count of 100-nanosecond steps since 1601.
    return static_cast<std::uint64_t>(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

}  // namespace

std::expected<std::optional<ProcessProbe>, OsError> ProcessProbe::open(std::uint32_t pid, ProcessRights rights) {
    DWORD access = PROCESS_QUERY_LIMITED_INFORMATION;
    // WaitForSingleObject needs this right; running waits only on a probe opened with it.
    if (rights == ProcessRights::LimitedQueryAndWait) access |= SYNCHRONIZE;
    UniqueHandle process(OpenProcess(access, FALSE, pid));
    if (!process) {
        const OsError error = last_os_error("OpenProcess");
        // OpenProcess reports a pid that no process has in this way, so it is an empty result and
        // not an error. Other failures, such as denied access, are passed on.
        if (error.code == ERROR_INVALID_PARAMETER) return std::optional<ProcessProbe>();
        return std::unexpected(error);
    }
    return std::optional<ProcessProbe>(ProcessProbe(std::move(process), rights));
}

std::expected<std::uint64_t, OsError> ProcessProbe::creation_time() const { return creation_time_of(process_.get()); }

std::expected<bool, OsError> ProcessProbe::running() const {
    if (rights_ == ProcessRights::LimitedQueryAndWait) {
        // A timeout of zero asks without blocking: a process handle is signaled once the process
        // has ended, so a timeout means it still runs.
        switch (WaitForSingleObject(process_.get(), 0)) {
            case WAIT_TIMEOUT: return true;
            case WAIT_FAILED: return std::unexpected(last_os_error("WaitForSingleObject"));
            default: return false;
        }
    }
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process_.get(), &exit_code)) return std::unexpected(last_os_error("GetExitCodeProcess"));
    // This handle may not be waited on, so the exit code decides; it reads STILL_ACTIVE while the
    // process runs.
    return exit_code == STILL_ACTIVE;
}

std::expected<std::uint64_t, OsError> current_process_creation_time() { return creation_time_of(GetCurrentProcess()); }

}  // namespace corvent::win32
