#pragma once
// The commands as this machine runs them. Windows only.
#ifdef _WIN32
#include "ferrydock/cli.hpp"
#include "ferrydock/limits.hpp"

namespace ferrydock {

// The machine the checks read: the "ProgramData" variable, the ProgramData
// known folder, Windows' account lookup and the running executable's path.
CliMachine system_cli_machine();

// Runs every checked command with `limits`; "install", "reinstall" and
// "uninstall" over the machine's service manager and files, with the keys
// this executable trusts (`trusted_release_keys`).
class SystemCommandRunner final : public CommandRunner {
public:
    explicit SystemCommandRunner(const ProgramLimits& limits) : limits_(limits) {}
    int run(const CheckedCommand& command, std::ostream& out, std::ostream& err) override;

private:
    const ProgramLimits& limits_;
};

// "run": the pipe server with the back end without a core, in the console,
// until a line is read from standard input, the input ends, or the idle rule
// ends it. 1 with "server stopped with an error: " and the error when it fails.
int run_console_server(const helper::HelperIdentity& identity, const helper::HelperConfig& config,
                       const ProgramLimits& limits, std::ostream& err);

}  // namespace ferrydock
#endif
