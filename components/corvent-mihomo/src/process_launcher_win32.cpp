// Windows processes: created without a window, with standard output and
// error going to a log file. A kill-on-close child is created suspended,
// placed in its own job object (which kills it when the last job handle
// closes, also when this process ends) and only then resumed, so it never
// runs outside the job.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "corvent/base/inherited_handle_list.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/mihomo/process_launcher.hpp"

namespace corvent::mihomo {
namespace {

using win32::UniqueHandle;

// Owns the process handle and, for a kill-on-close child, the job handle. An empty job_ is what
// tells the other methods that there is no job.
class Win32Child final : public ChildProcess {
public:
    Win32Child(UniqueHandle job, UniqueHandle process, DWORD pid)
        : job_(std::move(job)), process_(std::move(process)), pid_(pid) {}

    std::uint32_t pid() const override { return pid_; }

    // Polls with a zero time-out, so it returns at once; a default ExitStatus stands for a child
    // that is still running.
    std::expected<ExitStatus, OsError> status() override {
        // The wait, not the STILL_ACTIVE code, says whether it ended: a child
        // may itself exit with code 259.
        switch (WaitForSingleObject(process_.get(), 0)) {
            case WAIT_TIMEOUT: return ExitStatus{};
            case WAIT_OBJECT_0: break;
            default: return std::unexpected(last_os_error());
        }
        DWORD code = 0;
        if (!GetExitCodeProcess(process_.get(), &code)) return std::unexpected(last_os_error());
        // The unsigned code is stored as signed: 0xC0000005 becomes -1073741819.
        return ExitStatus{true, static_cast<std::int32_t>(code)};
    }

    std::expected<void, OsError> terminate(std::uint32_t exit_code) override {
        // With a job, every process still in it ends, including descendants the child started
        // there; without one, only the child itself ends.
        const BOOL ok = job_ ? TerminateJobObject(job_.get(), exit_code) : TerminateProcess(process_.get(), exit_code);
        if (!ok) return std::unexpected(last_os_error());
        return {};
    }

    // Blocks without limit until the child itself ends; other processes in its job are not waited
    // for.
    std::expected<void, OsError> wait() override {
        const DWORD result = WaitForSingleObject(process_.get(), INFINITE);
        if (result == WAIT_OBJECT_0) return {};
        if (result == WAIT_FAILED) return std::unexpected(last_os_error());
        // Only WAIT_FAILED sets the last error, so any other unexpected result is reported as the
        // code itself.
        return std::unexpected(os_error_from_code(result));
    }

private:
    // Declared first so it closes last: the job, when present, ends the child.
    UniqueHandle job_;
    // While this handle is open, Windows keeps the exit code readable and does not give the
    // process id to another process.
    UniqueHandle process_;
    DWORD pid_;
};

// Clears the inheritable mark again on every handle it marked.
class InheritMarks {
public:
    // Covers the early returns in start(); after an explicit clear() the list is empty and this
    // does nothing.
    ~InheritMarks() { clear(); }
    // Records a handle only once marking has succeeded, so clear() touches nothing that was not
    // changed here.
    bool mark(HANDLE handle) {
        if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return false;
        marked_.push_back(handle);
        return true;
    }
    void clear() {
        for (HANDLE handle : marked_) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
        marked_.clear();
    }

private:
    std::vector<HANDLE> marked_;
};

// Copies this process's environment into entries; if Windows returns no block, the list is empty.
std::vector<EnvironmentEntry> current_environment() {
    std::vector<EnvironmentEntry> entries;
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) return entries;
    // The block is a run of NUL-terminated strings closed by an empty one. For "A=1", "B=2" the
    // first entry has size 3, so advancing by 4 lands on the B.
    for (const wchar_t* entry = block; *entry != L'\0';) {
        const std::wstring_view text(entry);
        entries.push_back(split_environment_entry(utf::from_wide(text)));
        entry += text.size() + 1;
    }
    FreeEnvironmentStringsW(block);
    return entries;
}

std::expected<UniqueHandle, OsError> open_output(const ProcessStart& request) {
    // FILE_APPEND_DATA without general write access makes each write land at the current end of
    // the file, keeping earlier output. The other mode empties an existing file through
    // CREATE_ALWAYS.
    const bool append = request.output_mode == OutputMode::Append;
    UniqueHandle file(CreateFileW(request.output_path.c_str(), append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::unexpected(last_os_error());
    return file;
}

// Null security attributes make the job handle non-inheritable, so the child cannot hold its own
// job open. The limit is set before the caller assigns a process.
std::expected<UniqueHandle, OsError> create_kill_on_close_job() {
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) return std::unexpected(last_os_error());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return std::unexpected(last_os_error());
    }
    return job;
}

class Win32Launcher final : public ProcessLauncher {
public:
    // Prepares everything that can fail first (handles, job, command line, environment, handle
    // list), so those failures return before a process exists. Only the job assignment and the
    // resume can fail afterwards, and they need their own clean-up.
    std::expected<std::unique_ptr<ChildProcess>, OsError> start(const ProcessStart& request) override {
        auto output = open_output(request);
        if (!output) return std::unexpected(output.error());
        UniqueHandle error_output;
        // A duplicate refers to the same open file and shares its position. Opening the path a
        // second time would give standard error its own position, and in the truncating mode the
        // two streams would overwrite each other.
        if (!DuplicateHandle(GetCurrentProcess(), output->get(), GetCurrentProcess(), error_output.put(), 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            return std::unexpected(last_os_error());
        }
        UniqueHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!input) return std::unexpected(last_os_error());

        // Declared after the three handles and so destroyed before them: on an early return the
        // marks come off while the handles are still open.
        InheritMarks marks;
        HANDLE std_handles[] = {input.get(), output->get(), error_output.get()};
        for (HANDLE handle : std_handles) {
            if (!marks.mark(handle)) {
                // Saved before clear(), whose own Windows calls could replace the last error.
                const OsError error = last_os_error();
                marks.clear();
                return std::unexpected(error);
            }
        }

        UniqueHandle job;
        if (request.kill_on_close) {
            auto created = create_kill_on_close_job();
            if (!created) return std::unexpected(created.error());
            job = std::move(*created);
        }

        // By convention the first element of a command line is the program itself, so the child
        // sees the request's arguments from index 1 on.
        std::vector<std::string> elements{utf::from_wide(request.executable.native())};
        elements.insert(elements.end(), request.arguments.begin(), request.arguments.end());
        auto command_line = utf::to_wide(quote_command_line(elements));
        if (!command_line) return std::unexpected(os_error_from_code(ERROR_INVALID_PARAMETER));

        std::u16string environment_block;
        // With no requested entries the block stays empty and CreateProcessW gets a null pointer,
        // which lets the child inherit this environment unchanged. Otherwise the block replaces it
        // entirely, hence the merge with the current entries.
        if (!request.environment.empty()) {
            auto block = encode_environment_block(merge_environment(current_environment(), request.environment));
            if (!block) return std::unexpected(os_error_from_code(ERROR_INVALID_PARAMETER));
            environment_block = std::move(*block);
        }

        // Only the standard handles, so a child never picks up handles another
        // thread marked inheritable for a start of its own.
        auto handle_list = win32::InheritedHandleList::create(std_handles);
        if (!handle_list) return std::unexpected(handle_list.error());
        STARTUPINFOEXW startup{};
        // The size must be that of the extended structure, since EXTENDED_STARTUPINFO_PRESENT
        // tells Windows to read the attribute list behind StartupInfo.
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = input.get();
        startup.StartupInfo.hStdOutput = output->get();
        startup.StartupInfo.hStdError = error_output.get();
        startup.lpAttributeList = handle_list->get();

        DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
        if (request.kill_on_close) flags |= CREATE_SUSPENDED;
        PROCESS_INFORMATION created{};
        // Handle inheritance must be TRUE for the handle list to work. CreateProcessW may write
        // into the command line, so it gets the mutable buffer.
        const BOOL ok = CreateProcessW(
            request.executable.c_str(), command_line->data(), nullptr, nullptr, TRUE, flags,
            environment_block.empty() ? nullptr : environment_block.data(),
            request.working_dir.empty() ? nullptr : request.working_dir.c_str(), &startup.StartupInfo, &created);
        // The error is read first because clear() makes further Windows calls; the marks then come
        // off at once, not at the end of the function, to keep the inheritable period short.
        const OsError create_error = ok ? OsError{} : last_os_error();
        marks.clear();
        if (!ok) return std::unexpected(create_error);

        UniqueHandle process(created.hProcess);
        UniqueHandle thread(created.hThread);
        if (request.kill_on_close) {
            // The order matters: the thread resumes only if the assignment succeeded. ResumeThread
            // returns the previous suspend count, or DWORD(-1) on failure.
            if (!AssignProcessToJobObject(job.get(), process.get()) || ResumeThread(thread.get()) == DWORD(-1)) {
                const OsError error = last_os_error();
                // If the assignment failed the job is empty and TerminateProcess ends the
                // suspended child; if only the resume failed, the job call already does. The wait
                // lets the child finish ending before the error is returned.
                TerminateJobObject(job.get(), 1);
                TerminateProcess(process.get(), 1);
                WaitForSingleObject(process.get(), INFINITE);
                return std::unexpected(error);
            }
        }
        return std::make_unique<Win32Child>(std::move(job), std::move(process), created.dwProcessId);
    }
};

}  // namespace

// The local static is built once, on the first call, even with several threads; it has no fields,
// so callers share no state through it.
ProcessLauncher& system_process_launcher() {
    static Win32Launcher launcher;
    return launcher;
}

}  // namespace corvent::mihomo
