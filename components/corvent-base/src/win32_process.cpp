/*
 * Starts a child process with chosen standard handles and can tie it to a job that ends it.
 * create_process marks the handles inheritable just for the CreateProcessW call and also names
 * them in an attribute list. start_in_job then assigns the process to the job and resumes its
 * first thread, so it is meant for a process created suspended. Failures come back as OsError.
 */
#include "corvent/base/win32_process.hpp"

#include <algorithm>
#include <vector>

#include "corvent/base/inherited_handle_list.hpp"

namespace corvent::win32 {
namespace {

// Clears the inheritable mark again on every handle it marked.
class InheritMarks {
public:
    InheritMarks() = default;
    InheritMarks(const InheritMarks&) = delete;
    InheritMarks& operator=(const InheritMarks&) = delete;
    ~InheritMarks() { clear(); }

    bool mark(HANDLE handle) {
        if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return false;
        // Recorded only after success, so clear() touches no handle that was not marked here.
        marked_.push_back(handle);
        return true;
    }
    void clear() {
        for (HANDLE handle : marked_) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
        // Emptying the list turns the destructor's later call into a no-op.
        marked_.clear();
    }

private:
    std::vector<HANDLE> marked_;
};

// Each handle once: the attribute list takes no repeats.
std::vector<HANDLE> distinct_handles(const ProcessCreation& creation) {
    std::vector<HANDLE> handles;
    // Output and error sharing one handle give two entries instead of three.
    for (HANDLE handle : {creation.std_input, creation.std_output, creation.std_error}) {
        if (std::find(handles.begin(), handles.end(), handle) == handles.end()) handles.push_back(handle);
    }
    return handles;
}

}  // namespace

std::expected<ProcessInformation, OsError> create_process(const ProcessCreation& creation) {
    const std::vector<HANDLE> handles = distinct_handles(creation);
    InheritMarks marks;
    for (HANDLE handle : handles) {
        // On this and the next early return the destructor of marks undoes the marks set so far.
        if (!marks.mark(handle)) return std::unexpected(last_os_error("SetHandleInformation"));
    }
    auto handle_list = InheritedHandleList::create(handles);
    if (!handle_list) return std::unexpected(handle_list.error());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = creation.std_input;
    startup.StartupInfo.hStdOutput = creation.std_output;
    startup.StartupInfo.hStdError = creation.std_error;
    // Only a pointer is passed, so handle_list has to outlive the CreateProcessW call.
    startup.lpAttributeList = handle_list->get();

    PROCESS_INFORMATION created{};
    // TRUE is required for a handle list to work, and EXTENDED_STARTUPINFO_PRESENT makes the
    // system read the attribute list behind StartupInfo.
    const BOOL ok =
        CreateProcessW(creation.application, creation.command_line, nullptr, nullptr, TRUE,
                       creation.flags | EXTENDED_STARTUPINFO_PRESENT, const_cast<void*>(creation.environment),
                       creation.working_dir, &startup.StartupInfo, &created);
    // Taken before marks.clear(), whose system calls could overwrite the last error.
    const OsError error = ok ? OsError{} : last_os_error("CreateProcessW");
    // Done at once, to keep short the time in which another process start could inherit these
    // handles.
    marks.clear();
    if (!ok) return std::unexpected(error);
    return ProcessInformation{UniqueHandle(created.hProcess), UniqueHandle(created.hThread), created.dwProcessId};
}

std::expected<UniqueHandle, OsError> create_kill_on_close_job() {
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) return std::unexpected(last_os_error("CreateJobObjectW"));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // The system ends the job's processes when its last handle closes, so the caller must hold the
    // returned handle for as long as they should run.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return std::unexpected(last_os_error("SetInformationJobObject"));
    }
    return job;
}

std::expected<void, OsError> start_in_job(HANDLE job, const ProcessInformation& created) {
    OsError error;
    // Assigning comes before resuming, so the child runs no code and starts no children outside
    // the job.
    if (!AssignProcessToJobObject(job, created.process.get())) {
        error = last_os_error("AssignProcessToJobObject");
    } else if (ResumeThread(created.thread.get()) == static_cast<DWORD>(-1)) {
        // ResumeThread returns the previous suspend count, and the largest DWORD on failure.
        error = last_os_error("ResumeThread");
    } else {
        return {};
    }
    // If the assignment failed, the process is not in the job and needs its own termination. Other
    // processes already in the job end too. The wait means the child is gone on return.
    TerminateJobObject(job, 1);
    TerminateProcess(created.process.get(), 1);
    WaitForSingleObject(created.process.get(), INFINITE);
    return std::unexpected(error);
}

}  // namespace corvent::win32
