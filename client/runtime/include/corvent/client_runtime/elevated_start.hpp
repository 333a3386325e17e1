#pragma once
// Starting a program with administrator rights through the shell's "runas"
// verb: the elevation prompt, then the program, whose process handle the
// caller may keep to wait for its exit code.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/base/os_error.hpp"

namespace corvent::client_runtime {

struct ElevatedStart {
    std::filesystem::path file;
    std::string parameters;       // one command-line text, see `elevation_parameters`
    bool hidden = false;          // show command 0 instead of the normal one
    bool keep_process = false;    // ask for the process handle
};

struct ElevatedStartError {
    enum class Kind {
        Declined,  // the user said no to the elevation prompt
        Failed,    // the shell could not start the program
    };
    Kind kind = Kind::Failed;
    OsError os;  // the failing call and its code

    static ElevatedStartError declined(OsError os) { return {Kind::Declined, std::move(os)}; }
    static ElevatedStartError failed(OsError os) { return {Kind::Failed, std::move(os)}; }
};

// A started elevated program; its handle is closed when the object goes.
class ElevatedProcess {
public:
    virtual ~ElevatedProcess() = default;
    // Waits without a time limit for the program to end; its exit code, or
    // none when it cannot be read.
    virtual std::optional<std::uint32_t> wait_for_exit_code() = 0;
};

class ElevatedStarter {
public:
    virtual ~ElevatedStarter() = default;
    // Starts `request.file` elevated with no owner window and no working
    // folder. The process when `keep_process` was asked and the shell handed
    // one back; null otherwise.
    virtual std::expected<std::unique_ptr<ElevatedProcess>, ElevatedStartError> start(
        const ElevatedStart& request) = 0;
};

// The parameter text of an elevated start: the arguments joined by single
// blanks; an argument that is empty or holds a blank, a tab or a double quote
// is quoted by the base component's command-line quoting, every other one is
// passed as it is, so the program reads back exactly `arguments`.
std::string elevation_parameters(const std::vector<std::string>& arguments);

#ifdef _WIN32
// ShellExecuteExW with the verb "runas", without the shell's error boxes
// (SEE_MASK_NOCLOSEPROCESS when the process is kept); ERROR_CANCELLED is
// Declined.
ElevatedStarter& system_elevated_starter();
#endif

}  // namespace corvent::client_runtime
