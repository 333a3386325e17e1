#pragma once
// The program's entry: the command line parsed and its values checked, then
// one command run on the machine.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "corvent/helper/command_line.hpp"
#include "corvent/helper/helper_config.hpp"
#include "corvent/helper/identity.hpp"

namespace ferrydock {

namespace helper = corvent::helper;

// Exit codes of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// What the checks read from the machine.
struct CliMachine {
    std::optional<std::string> program_data;  // the variable "ProgramData", UTF-8; nullopt when unset
    // The machine's ProgramData folder itself (on Windows the known folder),
    // checked like the variable. "install", "reinstall" and "uninstall" run
    // elevated and take their folders from here, never from the variable,
    // which the user who starts them could point anywhere; "service" finds
    // its data folder here, where they put it.
    std::function<std::expected<std::filesystem::path, helper::ProgramDataError>()> known_program_data;
    // Windows' account lookup says the SID names a user account (not a group,
    // alias or unknown SID).
    std::function<bool(std::string_view sid)> names_user_account;
    // The path of the running executable; nullopt when it cannot be had.
    std::function<std::optional<std::filesystem::path>()> running_executable;
};

// A command whose values passed every check.
struct CheckedCommand {
    helper::Command command;
    helper::HelperIdentity identity;
    std::optional<helper::HelperConfig> config;          // "run", "install", "reinstall"
    std::optional<std::filesystem::path> executable;     // "install", "reinstall"
};

// Runs checked commands; returns the exit code and prints as the command says.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual int run(const CheckedCommand& command, std::ostream& out, std::ostream& err) = 0;
};

// A usage failure prints the usage line on `err` (2); a ProgramData that is
// not an absolute path (for "install", "reinstall" and "uninstall" the known
// folder, for the others the variable) prints "ProgramData is not available"
// (2); a bad brand,
// SID, client path, a SID that is no user account, or no path of the running
// executable where it is needed end with 2 and no output. Everything else is
// `runner`'s.
int run_cli(std::span<const std::string> arguments, const CliMachine& machine, CommandRunner& runner,
            std::ostream& out, std::ostream& err);

}  // namespace ferrydock
