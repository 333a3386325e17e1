// Windows processes: created without a window, with standard output and
// error going to a log file. A kill-on-close child is created suspended,
// placed in its own job object (which kills it when the last job handle
// closes, also when this process ends) and only then resumed, so it never
// runs outside the job.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "corvent/base/process_launcher.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/base/win32_process.hpp"

namespace corvent::process {
namespace {

using win32::UniqueHandle;

// Owns the process handle and, for a kill-on-close child, the job handle. An empty job_ marks a
// child started without a job, and terminate() chooses its call by that.
class Win32Child final : public ChildProcess {
public:
    Win32Child(UniqueHandle job, UniqueHandle process, DWORD pid)
        : job_(std::move(job)), process_(std::move(process)), pid_(pid) {}

    std::uint32_t pid() const override { return pid_; }

    // Polls with a zero timeout, so it returns at once. A default ExitStatus stands for a child
    // that is still running.
    std::expected<ExitStatus, OsError> status() override {
        // The wait, not the STILL_ACTIVE code, says whether it ended: a child
        // may itself exit with code 259.
        switch (WaitForSingleObject(process_.get(), 0)) {
            case WAIT_TIMEOUT: return ExitStatus{};
            case WAIT_OBJECT_0: break;
            default: return std::unexpected(last_os_error("WaitForSingleObject"));
        }
        DWORD code = 0;
        if (!GetExitCodeProcess(process_.get(), &code)) return std::unexpected(last_os_error("GetExitCodeProcess"));
        // The cast keeps the bits, so exit codes with the top bit set come out negative:
        // 0xC0000005 becomes -1073741819.
        return ExitStatus{true, static_cast<std::int32_t>(code)};
    }

    // With a job, all processes in it end, including descendants that belong to it; without one,
    // only the child itself does. Termination is asynchronous, so call wait() before relying on
    // the process being gone.
    std::expected<void, OsError> terminate(std::uint32_t exit_code) override {
        if (job_) {
            if (!TerminateJobObject(job_.get(), exit_code)) return std::unexpected(last_os_error("TerminateJobObject"));
        } else if (!TerminateProcess(process_.get(), exit_code)) {
            return std::unexpected(last_os_error("TerminateProcess"));
        }
        return {};
    }

    std::expected<void, OsError> wait() override {
        const DWORD result = WaitForSingleObject(process_.get(), INFINITE);
        if (result == WAIT_OBJECT_0) return {};
        if (result == WAIT_FAILED) return std::unexpected(last_os_error("WaitForSingleObject"));
        // Only WAIT_FAILED sets the thread's last error. For other results the returned code
        // itself is the only information there is, so it is reported instead.
        return std::unexpected(os_error_from_code(result, "WaitForSingleObject"));
    }

private:
    // Declared first so it closes last: the job, when present, ends the child.
    UniqueHandle job_;
    UniqueHandle process_;
    DWORD pid_;
};

std::vector<EnvironmentEntry> current_environment() {
    std::vector<EnvironmentEntry> entries;
    const win32::UniqueEnvironmentStrings block(GetEnvironmentStringsW());
    if (!block) return entries;
    // The block is a run of zero-terminated strings closed by an empty one. Each step moves past
    // the text and its terminator, so landing on a zero means the end.
    for (const wchar_t* entry = block.get(); *entry != L'\0';) {
        const std::wstring_view text(entry);
        entries.push_back(split_environment_entry(utf::from_wide(text)));
        entry += text.size() + 1;
    }
    return entries;
}

// The three standard handles of a child: input from NUL, output and error to
// the output file.
struct StandardHandles {
    UniqueHandle input;
    UniqueHandle output;
    UniqueHandle error;
};

// Opens the log according to the output mode, duplicates that handle for standard error, then
// opens NUL for input. Handles already opened are released by their owners when a later step
// fails.
std::expected<StandardHandles, OsError> open_standard_handles(const ProcessStart& request) {
    const bool append = request.output_mode == OutputMode::Append;
    StandardHandles handles;
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // FILE_APPEND_DATA without general write access makes the system place each write at the
    // current end of the file, and OPEN_ALWAYS keeps what is there. SYNCHRONIZE has to be named
    // here because GENERIC_WRITE, which includes it, is not used. The other mode empties an
    // existing file.
    handles.output.reset(CreateFileW(request.output_path.c_str(), append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE,
                                     kShareAll, nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                     nullptr));
    // CreateFileW signals failure with INVALID_HANDLE_VALUE, not null, so this test depends on
    // UniqueHandle counting that value as empty.
    if (!handles.output) return std::unexpected(last_os_error("CreateFileW"));
    // A duplicate refers to the same file object and so shares its file position. Opening the path
    // a second time would give standard error its own position, and the two streams would
    // overwrite each other when not appending.
    if (!DuplicateHandle(GetCurrentProcess(), handles.output.get(), GetCurrentProcess(), handles.error.put(), 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return std::unexpected(last_os_error("DuplicateHandle"));
    }
    handles.input.reset(
        CreateFileW(L"NUL", GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handles.input) return std::unexpected(last_os_error("CreateFileW"));
    return handles;
}

// The quoted command line, and the environment block when there are
// additions (empty: the child inherits this process's environment).
struct CommandText {
    std::wstring command_line;
    std::u16string environment_block;
};

std::expected<CommandText, OsError> command_text(const ProcessStart& request) {
    // The executable goes first because programs expect their own name as argument zero; the
    // request's arguments follow in order.
    std::vector<std::string> elements{utf::from_wide(request.executable.native())};
    elements.insert(elements.end(), request.arguments.begin(), request.arguments.end());
    auto command_line = utf::to_wide(quote_command_line(elements));
    // A failed conversion is not a system call and leaves no last error, so a fixed code is
    // supplied.
    if (!command_line) return std::unexpected(os_error_from_code(ERROR_INVALID_PARAMETER, "quote the command line"));
    CommandText text{std::move(*command_line), {}};
    // The full environment is rebuilt only when there are additions. An encoded block holds at
    // least two zero units, so an empty environment_block can serve as the sign to inherit.
    if (!request.environment.empty()) {
        auto block = encode_environment_block(merge_environment(current_environment(), request.environment));
        if (!block) return std::unexpected(os_error_from_code(ERROR_INVALID_PARAMETER, "encode the environment"));
        text.environment_block = std::move(*block);
    }
    return text;
}

class Win32Launcher final : public ProcessLauncher {
public:
    // Everything that can fail without a process is done first: log and NUL handles, job, command
    // text. An error in those steps therefore returns before any child exists.
    std::expected<std::unique_ptr<ChildProcess>, OsError> start(const ProcessStart& request) override {
        auto handles = open_standard_handles(request);
        if (!handles) return std::unexpected(handles.error());
        UniqueHandle job;
        if (request.kill_on_close) {
            auto created = win32::create_kill_on_close_job();
            if (!created) return std::unexpected(created.error());
            job = std::move(*created);
        }
        auto text = command_text(request);
        if (!text) return std::unexpected(text.error());

        win32::ProcessCreation creation;
        creation.application = request.executable.c_str();
        // CreateProcessW may write into the command line buffer, so it gets the mutable data of a
        // string that lives in text until the call is over.
        creation.command_line = text->command_line.data();
        // CREATE_UNICODE_ENVIRONMENT is required because the block is UTF-16; without it Windows
        // would read the block as ANSI text.
        creation.flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (request.kill_on_close ? CREATE_SUSPENDED : 0);
        creation.environment = text->environment_block.empty() ? nullptr : text->environment_block.data();
        creation.working_dir = request.working_dir.empty() ? nullptr : request.working_dir.c_str();
        creation.std_input = handles->input.get();
        creation.std_output = handles->output.get();
        creation.std_error = handles->error.get();
        auto created = win32::create_process(creation);
        if (!created) return std::unexpected(created.error());

        if (request.kill_on_close) {
            auto started = win32::start_in_job(job.get(), *created);
            if (!started) return std::unexpected(started.error());
        }
        // Without kill_on_close the job handle passed on is empty, so the child is not tied to the
        // lifetime of the returned object.
        return std::make_unique<Win32Child>(std::move(job), std::move(created->process), created->pid);
    }
};

}  // namespace

// The launcher has no state of its own. The local static is created on first use, and the language
// makes that initialisation safe across threads.
ProcessLauncher& system_process_launcher() {
    static Win32Launcher launcher;
    return launcher;
}

}  // namespace corvent::process
