#pragma once
// Starting child processes: the one seam between the programs' process logic
// and the operating system, so that launch, readiness and stop sequences run
// the same over a test double, over POSIX processes and over Windows jobs.
// Failures name the system call that failed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/base/os_error.hpp"

namespace corvent::process {

struct EnvironmentEntry {
    std::string name;   // UTF-8
    std::string value;  // UTF-8

    bool operator==(const EnvironmentEntry&) const = default;
};

enum class OutputMode {
    Append,    // created when missing, written at its end
    Truncate,  // created or emptied
};

struct ProcessStart {
    std::filesystem::path executable;
    std::vector<std::string> arguments;  // UTF-8, after the program name
    std::filesystem::path working_dir;   // empty: the caller's
    // Added to the caller's environment; empty: the child inherits it unchanged.
    std::vector<EnvironmentEntry> environment;
    // Receives standard output and standard error; standard input is discarded.
    std::filesystem::path output_path;
    OutputMode output_mode = OutputMode::Append;
    // The child (and whatever it starts) dies when its ChildProcess owner is
    // destroyed: a kill-on-close job object on Windows, a process group
    // killed by the destructor elsewhere. Such children are created suspended
    // and only resumed once they belong to the job.
    bool kill_on_close = false;
};

struct ExitStatus {
    bool exited = false;
    std::optional<std::int32_t> code;  // empty for a POSIX child ended by a signal

    bool operator==(const ExitStatus&) const = default;
};

// A started child. Destroying it closes its handles (and ends a kill-on-close
// child).
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    virtual std::uint32_t pid() const = 0;
    virtual std::expected<ExitStatus, OsError> status() = 0;
    // Ends the child; a kill-on-close child's whole job or group.
    virtual std::expected<void, OsError> terminate(std::uint32_t exit_code) = 0;
    // Waits without limit until the child has ended.
    virtual std::expected<void, OsError> wait() = 0;
};

class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    virtual std::expected<std::unique_ptr<ChildProcess>, OsError> start(const ProcessStart& request) = 0;
};

// The operating system's launcher.
ProcessLauncher& system_process_launcher();

// --- What a Windows process start is made of, as plain text -------------

// Every element in double quotes, separated by one space; inside, n
// backslashes before a quote become 2n+1 and the quote, n backslashes at the
// end become 2n, so the child's argument parser gives back each element as is.
std::string quote_command_line(const std::vector<std::string>& elements);

// `inherited` followed by `additions`, each entry first replacing an earlier
// one whose name is the same ignoring ASCII case, then ordered by the
// upper-cased name (byte order, stable), the order Windows expects.
std::vector<EnvironmentEntry> merge_environment(const std::vector<EnvironmentEntry>& inherited,
                                                const std::vector<EnvironmentEntry>& additions);

// "name=value" in UTF-16 with a zero unit after each entry and one more at the
// end. Text that is not valid UTF-8 is refused.
std::optional<std::u16string> encode_environment_block(const std::vector<EnvironmentEntry>& entries);

// Splits "name=value" entries of an environment block (or of `environ`); a
// leading "=" belongs to the name, as in the per-drive "=C:" entries.
EnvironmentEntry split_environment_entry(std::string_view entry);

}  // namespace corvent::process
