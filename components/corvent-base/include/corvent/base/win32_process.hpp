#pragma once
// Creating Windows processes that inherit exactly their standard handles, the
// owner of what creation hands back, and kill-on-close jobs. Windows only.
#ifdef _WIN32
#include <windows.h>

#include <expected>

#include "corvent/base/os_error.hpp"
#include "corvent/base/win32_handle.hpp"

namespace corvent::win32 {

// PROCESS_INFORMATION with an owner for each handle.
struct ProcessInformation {
    UniqueHandle process;
    UniqueHandle thread;
    DWORD pid = 0;
};

struct ProcessCreation {
    const wchar_t* application = nullptr;  // null: the first element of the command line
    wchar_t* command_line = nullptr;       // CreateProcessW may write into it
    DWORD flags = 0;                        // EXTENDED_STARTUPINFO_PRESENT is added
    const void* environment = nullptr;      // null: this process's environment
    const wchar_t* working_dir = nullptr;   // null: this process's current folder
    HANDLE std_input = nullptr;
    HANDLE std_output = nullptr;
    HANDLE std_error = nullptr;
};

// CreateProcessW with inheritance limited to the three standard handles: they
// are marked inheritable for the call and unmarked right after it, whatever
// its result, and the process-creation attribute list names only them. So the
// child never picks up any other handle of this process: not a socket (which
// would stay open in the child after this process closes it), nor a handle
// that another thread marked for a start of its own. A handle may stand for
// several of the three. Errors name the failing call.
std::expected<ProcessInformation, OsError> create_process(const ProcessCreation& creation);

// An unnamed job object whose processes all end when its last handle closes,
// also when the process holding it ends.
std::expected<UniqueHandle, OsError> create_kill_on_close_job();

// Puts a process created with CREATE_SUSPENDED into `job` and resumes it, so
// it never runs outside the job. When either step fails, ends the job and the
// process with exit code 1, waits for the process and reports the failure.
std::expected<void, OsError> start_in_job(HANDLE job, const ProcessInformation& created);

}  // namespace corvent::win32
#endif
