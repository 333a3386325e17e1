#pragma once
// The command line of the service program: one command and its options.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace corvent::helper {

// Printed, with a line break, on standard error for every usage failure.
inline constexpr std::string_view kUsageLine =
    "usage: ferrydock <service|run|install|reinstall|uninstall|status|probe|stop|start|release> --brand <id> [...]";

namespace commands {
struct Service {
    std::string brand;
    friend bool operator==(const Service&, const Service&) = default;
};
struct Run {
    std::string brand, user_sid, client_exe;
    friend bool operator==(const Run&, const Run&) = default;
};
struct Install {
    std::string brand, user_sid, client_exe, core_dir;
    friend bool operator==(const Install&, const Install&) = default;
};
struct Reinstall {
    std::string brand, user_sid, client_exe, core_dir;
    friend bool operator==(const Reinstall&, const Reinstall&) = default;
};
struct Uninstall {
    std::string brand;
    friend bool operator==(const Uninstall&, const Uninstall&) = default;
};
struct Status {
    std::string brand;
    friend bool operator==(const Status&, const Status&) = default;
};
struct Probe {
    std::string brand;
    friend bool operator==(const Probe&, const Probe&) = default;
};
struct Stop {
    std::string brand;
    friend bool operator==(const Stop&, const Stop&) = default;
};
struct Start {
    std::string brand, profile;
    std::optional<std::uint64_t> hold_seconds;
    friend bool operator==(const Start&, const Start&) = default;
};
struct Release {
    std::string brand;
    friend bool operator==(const Release&, const Release&) = default;
};
}  // namespace commands

using Command = std::variant<commands::Service, commands::Run, commands::Install, commands::Reinstall,
                             commands::Uninstall, commands::Status, commands::Probe, commands::Stop,
                             commands::Start, commands::Release>;

// Every refusal of the command line is the same usage failure.
struct UsageError {
    friend bool operator==(const UsageError&, const UsageError&) = default;
};

// The arguments after the program name: the command, then pairs of option and
// value (the value is the next argument, whatever it looks like). Refused: no
// argument, an unknown command or option, an option given twice or without a
// value, a missing required or a present refused option, "--hold-seconds"
// outside "start" or with a bad number. The values themselves (brand, SID,
// paths) are checked later, by their owners.
std::expected<Command, UsageError> parse_command_line(std::span<const std::string> arguments);

// Unsigned 64-bit decimal: digits with an optional leading '+'.
std::optional<std::uint64_t> parse_hold_seconds(std::string_view text);

}  // namespace corvent::helper
