#pragma once
// Whether a process id names a running process, and when that process was
// created: Windows reuses process ids, so a process is its id together with
// its creation time. The one reader of the process table; each caller states
// how it opens a process and what it makes of a refusal. Windows only.
#ifdef _WIN32
#include <windows.h>

#include <cstdint>
#include <expected>
#include <optional>

#include "corvent/base/os_error.hpp"
#include "corvent/base/win32_handle.hpp"

namespace corvent::win32 {

enum class ProcessRights {
    // PROCESS_QUERY_LIMITED_INFORMATION alone: the process runs while its
    // exit code reads STILL_ACTIVE.
    LimitedQuery,
    // SYNCHRONIZE as well: the process runs while waiting for it would block,
    // which also tells a process that itself exited with code 259 from a
    // running one. Processes of other accounts may refuse SYNCHRONIZE.
    LimitedQueryAndWait,
};

// An open process, for the questions below.
class ProcessProbe {
public:
    // nullopt when no process has the id (ERROR_INVALID_PARAMETER); any other
    // failure, ERROR_ACCESS_DENIED included, is an error of "OpenProcess".
    static std::expected<std::optional<ProcessProbe>, OsError> open(std::uint32_t pid, ProcessRights rights);

    // The creation time in FILETIME ticks (GetProcessTimes).
    std::expected<std::uint64_t, OsError> creation_time() const;
    // Whether the process still runs; an ended process keeps its id while
    // somebody holds a handle to it.
    std::expected<bool, OsError> running() const;

private:
    ProcessProbe(UniqueHandle process, ProcessRights rights) : process_(std::move(process)), rights_(rights) {}

    UniqueHandle process_;
    ProcessRights rights_;
};

// The creation time of the calling process.
std::expected<std::uint64_t, OsError> current_process_creation_time();

}  // namespace corvent::win32
#endif
