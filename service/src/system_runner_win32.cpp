/*
 * Carries out checked commands on the real machine, and supplies the facts about it that
 * command-line checking needs. SystemCommandRunner::run picks a function by the type of the
 * command; from there control goes to the service dispatcher, the console server, the installer or
 * the helper's pipe. Output goes to the streams passed in, and each path ends in an int that
 * serves as the exit code. Endpoints are built anew for each command, so no connection is shared
 * between commands.
 */
#include "ferrydock/system_runner.hpp"

#include <windows.h>

#include <thread>
#include <type_traits>

#include "corvent/base/file_io.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/helper/account_lookup.hpp"
#include "corvent/helper/install.hpp"
#include "corvent/helper/payload_files.hpp"
#include "corvent/helper/service_manager.hpp"
#include "corvent/helper/win32_helper_endpoint.hpp"
#include "ferrydock/cli_texts.hpp"
#include "ferrydock/deployment.hpp"
#include "ferrydock/executable_path.hpp"
#include "ferrydock/install_commands.hpp"
#include "ferrydock/pipe_commands.hpp"
#include "ferrydock/service_main.hpp"

namespace ferrydock {
namespace {

namespace commands = helper::commands;

// A profile file far larger than any profile is refused unread.
constexpr std::uint64_t kProfileFileLimit = 64ull * 1024 * 1024;

// The first call returns the size with the terminating null, the second the length without it:
// "C:\ProgramData" gives 15, then 14. A second result of `size` or more means the variable grew
// between the calls, and the buffer is not used. An empty variable gives 1, then 0, and so counts
// as unset.
std::optional<std::string> environment_variable(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    if (length == 0 || length >= size) return std::nullopt;
    value.resize(length);
    return corvent::utf::from_wide(value);
}

// Callers that write `*endpoint_of(...)` rely on the temporary living to the end of the full
// expression, which covers the whole call. Do not keep a reference to it beyond that.
std::shared_ptr<helper::HelperEndpoint> endpoint_of(const helper::HelperIdentity& identity) {
    return helper::system_helper_endpoint(identity, helper::service_process_check(identity));
}

// The path goes through char8_t so that it is read as UTF-8; a path made from plain char would use
// the system's code page and miss files with non-ASCII names. Unreadable, oversized and non-UTF-8
// files all give nullopt.
std::optional<std::string> read_profile(const std::string& path) {
    const std::u8string text(path.begin(), path.end());
    auto content = corvent::files::read_file(std::filesystem::path(text), kProfileFileLimit);
    if (!content || !corvent::utf::is_valid_utf8(*content)) return std::nullopt;
    return std::move(*content);
}

// "install", "reinstall" and "uninstall" on this machine: its service
// manager and files, the keys this executable trusts.
int run_install_command_here(const CheckedCommand& checked, std::ostream& err) {
    // The pause is passed in as a function, so tests can count the waits instead of sleeping.
    helper::InstallMachine machine{helper::system_service_manager(), helper::system_payload_files(),
                                   [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
    return run_install_command(checked, machine, trusted_release_keys(), err);
}

// Asks only whether the service is installed, and sends no request. "Not installed" is an answer
// on `out`, yet it exits with 1 so scripts can test for it.
int run_status(const helper::HelperIdentity& identity, std::ostream& out) {
    const bool installed = endpoint_of(identity)->service_installed();
    out << (installed ? texts::kInstalled : texts::kNotInstalled) << '\n';
    return installed ? 0 : 1;
}

// Unlike run_status, this needs an answer over the pipe: an installed service that does not reply
// ends in an error and 1.
int run_probe(const helper::HelperIdentity& identity, const ProgramLimits& limits, std::ostream& out,
              std::ostream& err) {
    const auto state = probe_state(*endpoint_of(identity), limits.probe);
    if (!state) {
        err << state.error().display() << '\n';
        return 1;
    }
    out << texts::kStatePrefix << helper::service_state_name(*state) << '\n';
    return 0;
}

// Stops the service itself through the service manager, whereas the "release" command sends a Stop
// request over the pipe.
int run_stop(const helper::HelperIdentity& identity, const ProgramLimits& limits, std::ostream& err) {
    const auto stopped = stop_service(identity, limits.stop);
    if (!stopped) {
        err << stopped.error().display() << '\n';
        return 1;
    }
    return 0;
}

// The profile is read before any endpoint is made, so a bad file exits with 2 without contacting
// the helper. Failures reported by the hold exit with 1.
int run_start(const helper::HelperIdentity& identity, const commands::Start& start, const ProgramLimits& limits,
              std::ostream& out, std::ostream& err) {
    const auto profile = read_profile(start.profile);
    if (!profile) {
        err << texts::kCannotReadProfile << '\n';
        return 2;
    }
    const auto endpoint = endpoint_of(identity);
    // The test is for presence, not value: a hold of 0 seconds still takes the hold path, with its
    // timed lines and its release.
    if (start.hold_seconds) return start_and_hold(*endpoint, *profile, *start.hold_seconds, limits, out, err);
    return print_outcome(outcome_of(send_request(*endpoint, limits.request, helper::requests::StartTun{*profile})),
                         out, err);
}

// Blocks until the dispatcher returns. The 0 or 1 tells only whether the dispatcher ran; the
// outcome of the service's work is reported to the service manager by service_main.
int run_service(const helper::HelperIdentity& identity, const ProgramLimits& limits) {
    return start_service_dispatcher(identity, limits) ? 0 : 1;
}

}  // namespace

// The variable is read once, here, while the other three are functions called when a check needs
// them. A SID lookup that fails counts as "not a user account".
CliMachine system_cli_machine() {
    return CliMachine{
        environment_variable(L"ProgramData"),
        [] { return helper::program_data_dir(); },
        [](std::string_view sid) { return helper::sid_names_user_account(sid).value_or(false); },
        [] { return running_executable_path(); },
    };
}

int SystemCommandRunner::run(const CheckedCommand& checked, std::ostream& out, std::ostream& err) {
    const helper::HelperIdentity& identity = checked.identity;
    // The lambda is instantiated once per command type and the branches that do not match are
    // discarded, which is why `command` can be passed as a Start in one of them. A new command
    // type needs its own branch here.
    return std::visit(
        [&](const auto& command) -> int {
            using C = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<C, commands::Service>) return run_service(identity, limits_);
            if constexpr (std::is_same_v<C, commands::Run>) {
                // Dereferences the configuration unchecked: a Run must arrive with one, as run_cli
                // provides.
                return run_console_server(identity, *checked.config, limits_, err);
            }
            if constexpr (std::is_same_v<C, commands::Install> || std::is_same_v<C, commands::Reinstall> ||
                          std::is_same_v<C, commands::Uninstall>) {
                return run_install_command_here(checked, err);
            }
            if constexpr (std::is_same_v<C, commands::Status>) return run_status(identity, out);
            if constexpr (std::is_same_v<C, commands::Probe>) return run_probe(identity, limits_, out, err);
            if constexpr (std::is_same_v<C, commands::Stop>) return run_stop(identity, limits_, err);
            if constexpr (std::is_same_v<C, commands::Start>) return run_start(identity, command, limits_, out, err);
            if constexpr (std::is_same_v<C, commands::Release>) {
                return print_outcome(outcome_of(send_request(*endpoint_of(identity), limits_.request,
                                                             helper::requests::Stop{})),
                                     out, err);
            }
        },
        checked.command);
}

}  // namespace ferrydock
