/*
 * Starts a child process with empty input and its output and errors appended to one file, waits
 * for it with a time limit, and kills it when its owner goes away. Windows and POSIX have separate
 * versions of start, wait_for and kill that keep the same contract. wait_for stores the exit code
 * once it has seen the end, and both wait_for and kill look at that stored code first, so a
 * finished process is not waited for or signalled again. Moving a ChildProcess hands over the
 * process and leaves the source with nothing to end.
 */
#include "standin_process.hpp"

#include <algorithm>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include "corvent/base/utf.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/base/win32_process.hpp"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program.
extern char** environ;
#endif

namespace standin::testing {

#ifdef _WIN32
using corvent::win32::UniqueHandle;
#endif

// Follows the Windows argument rules, where backslashes are literal unless a double quote comes
// after them. The surrounding quotes keep spaces and empty arguments intact.
std::string quote_windows_argument(const std::string& argument) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            // Held back, because the next character decides how many must be written.
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Doubling keeps the backslashes literal and the extra one escapes the quote: one
            // backslash before a quote becomes three.
            out.append(2 * backslashes + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // The closing quote follows, so trailing backslashes are doubled; otherwise a folder ending in
    // a backslash would escape that quote and run into the next argument.
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

// The source must be emptied, or its destructor would kill the child that now belongs to the new
// object.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : exit_code_(other.exit_code_) {
#ifdef _WIN32
    process_ = std::exchange(other.process_, nullptr);
    job_ = std::exchange(other.job_, nullptr);
#else
    pid_ = std::exchange(other.pid_, -1);
#endif
}

ChildProcess::~ChildProcess() {
    // Comes before the handles are closed, since killing and waiting both need the process handle.
    kill();
#ifdef _WIN32
    if (process_ != nullptr) CloseHandle(process_);
    if (job_ != nullptr) CloseHandle(job_);
#endif
}

#ifdef _WIN32

std::expected<ChildProcess, std::string> ChildProcess::start(const LaunchOptions& options) {
    std::string line = quote_windows_argument(corvent::utf::path_to_utf8(options.executable));
    for (const auto& arg : options.args) line += " " + quote_windows_argument(arg);
    auto wide_line = corvent::utf::to_wide(line);
    if (!wide_line) return std::unexpected(std::string("argument is not UTF-8"));

    // Environment: inherited entries, then the additions replacing same names.
    std::vector<std::wstring> entries;
    if (const corvent::win32::UniqueEnvironmentStrings inherited(GetEnvironmentStringsW()); inherited) {
        // The block is a run of null-terminated strings ended by an empty one, so each step skips
        // the text and its null.
        for (const wchar_t* entry = inherited.get(); *entry != L'\0'; entry += wcslen(entry) + 1) {
            entries.emplace_back(entry);
        }
    }
    // Windows compares variable names without case, so "Path" and "PATH" must give one key. The
    // search starts at 1 because hidden entries such as "=C:=C:\dir" begin with an equals sign
    // that belongs to the name.
    const auto upper_name = [](const std::wstring& entry) {
        std::wstring name = entry.substr(0, entry.find(L'=', 1));
        for (auto& c : name) c = static_cast<wchar_t>(towupper(c));
        return name;
    };
    for (const auto& [name, value] : options.environment) {
        const std::wstring entry = corvent::utf::to_wide(name + "=" + value).value_or(L"");
        const auto key = upper_name(entry);
        entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const auto& e) { return upper_name(e) == key; }),
                      entries.end());
        entries.push_back(entry);
    }
    // Windows expects the environment block sorted by name without regard to case, and the
    // additions were put at the end.
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const auto& a, const auto& b) { return upper_name(a) < upper_name(b); });
    std::wstring block;
    for (const auto& entry : entries) block += entry + L'\0';
    // The second null in a row ends the block: A=1, null, B=2, null, null.
    block += L'\0';

    // Append access alone makes each write land at the end, so earlier lines survive. The sharing
    // flags let the test read or shorten the log while the child has it open.
    UniqueHandle output(CreateFileW(options.output.wstring().c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!output) return std::unexpected("cannot open " + options.output.string());
    UniqueHandle input(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!input) return std::unexpected("cannot open NUL: " + std::to_string(GetLastError()));

    // The child dies with the job handle, so a test that crashes or is killed
    // leaves no stand-in behind.
    auto job = corvent::win32::create_kill_on_close_job();
    if (!job) return std::unexpected(job.error().display());

    // Only the two standard handles go to the child. Inheriting everything
    // would hand it the test's own sockets (they are inheritable by default),
    // which keeps them alive after the test closes them: a listener stays
    // bound and its pending accept is never cancelled.
    std::wstring mutable_line = *wide_line;
    corvent::win32::ProcessCreation creation;
    creation.application = options.executable.c_str();
    // CreateProcessW may write into the command line, so it gets a modifiable copy.
    creation.command_line = mutable_line.data();
    // Suspended, so the child runs no code before it is in the job. The Unicode flag is needed
    // because the environment block holds wide characters.
    creation.flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
    creation.environment = block.data();
    creation.std_input = input.get();
    creation.std_output = output.get();
    creation.std_error = output.get();
    auto created = corvent::win32::create_process(creation);
    if (!created) return std::unexpected(created.error().display());
    if (auto started = corvent::win32::start_in_job(job->get(), *created); !started) {
        return std::unexpected("starting the child failed: " + started.error().display());
    }
    ChildProcess child;
    // Released only once the start has succeeded; on the error returns above the handles still
    // belong to their wrappers.
    child.process_ = created->process.release();
    child.job_ = job->release();
    return child;
}

// An empty result means the process had not been seen to end within the limit. A moved-from object
// returns at once.
std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) {
    if (exit_code_ || process_ == nullptr) return exit_code_;
    if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    exit_code_ = static_cast<int>(code);
    return exit_code_;
}

void ChildProcess::kill() {
    if (process_ == nullptr || exit_code_) return;
    TerminateProcess(process_, 1);
    // TerminateProcess only begins the ending. Waiting lets it finish and stores the code, so a
    // second kill, as from the destructor, does nothing.
    wait_for(std::chrono::seconds(10));
}

#else

std::expected<ChildProcess, std::string> ChildProcess::start(const LaunchOptions& options) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
    for (const auto& [name, value] : options.environment) {
        // The equals sign is part of the comparison, so replacing PATH leaves PATHEXT alone.
        env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(name + "="); }),
                  env.end());
        env.push_back(name + "=" + value);
    }
    std::vector<char*> env_pointers;
    // Taken only after the list is complete, since adding an entry could move the strings and
    // leave these pointers dangling.
    for (auto& entry : env) env_pointers.push_back(entry.data());
    env_pointers.push_back(nullptr);

    std::vector<std::string> args = {options.executable.string()};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char*> arg_pointers;
    for (auto& arg : args) arg_pointers.push_back(arg.data());
    arg_pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order in the child: descriptor 1 must be open on the log before 2 is
    // made a copy of it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, options.output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // The test's own sockets must not live on in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    pid_t pid = -1;
    const int result = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, arg_pointers.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) return std::unexpected("posix_spawn failed with " + std::to_string(result));
    ChildProcess child;
    child.pid_ = pid;
    return child;
}

// Polls every 5 ms, because waitpid has no time limit of its own. The state is checked before the
// deadline, so a zero limit still notices a child that has ended.
std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) {
    if (exit_code_ || pid_ < 0) return exit_code_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Death by signal is reported the way shells do it: SIGKILL, number 9, gives 137. The
            // code is kept because waitpid gives it out once; after that the process id may be
            // reused.
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exit_code_;
        }
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ChildProcess::kill() {
    // The guard matters: signalling id -1 would reach every process this user may signal, and a
    // collected id may belong to a stranger.
    if (pid_ < 0 || exit_code_) return;
    ::kill(pid_, SIGKILL);
    // Also collects the child's exit status, so it does not linger as a zombie.
    wait_for(std::chrono::seconds(10));
}

#endif

}  // namespace standin::testing
