#include "ferrydock/cli.hpp"

#include <expected>
#include <type_traits>

#include "ferrydock/cli_texts.hpp"

namespace ferrydock {
namespace {

// The user SID and client path of the commands that carry them.
struct ConfigValues {
    std::string_view user_sid;
    std::string_view client_exe;
    bool needs_executable = false;
};

std::optional<ConfigValues> config_values(const helper::Command& command) {
    return std::visit(
        [](const auto& c) -> std::optional<ConfigValues> {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, helper::commands::Run>) {
                return ConfigValues{c.user_sid, c.client_exe, false};
            } else if constexpr (std::is_same_v<C, helper::commands::Install> ||
                                 std::is_same_v<C, helper::commands::Reinstall>) {
                return ConfigValues{c.user_sid, c.client_exe, true};
            } else {
                return std::nullopt;
            }
        },
        command);
}

// The commands that run elevated, and the service they install, which must
// find its data folder where the installation put it whatever its own
// environment says (a service manager's environment can be older than the
// user's).
bool takes_known_folder(const helper::Command& command) {
    return std::holds_alternative<helper::commands::Install>(command) ||
           std::holds_alternative<helper::commands::Reinstall>(command) ||
           std::holds_alternative<helper::commands::Uninstall>(command) ||
           std::holds_alternative<helper::commands::Service>(command);
}

const std::string& brand_of(const helper::Command& command) {
    return std::visit([](const auto& c) -> const std::string& { return c.brand; }, command);
}

// The checks after parsing, which print nothing: brand, configuration, the
// account lookup, the running executable.
std::optional<CheckedCommand> check_values(helper::Command command, const std::filesystem::path& program_data,
                                           const CliMachine& machine) {
    auto identity = helper::HelperIdentity::from_brand(brand_of(command), program_data);
    if (!identity) return std::nullopt;
    CheckedCommand checked{std::move(command), std::move(*identity), std::nullopt, std::nullopt};
    const auto values = config_values(checked.command);
    if (!values) return checked;
    const std::u8string client_exe(values->client_exe.begin(), values->client_exe.end());
    auto config = helper::HelperConfig::create(values->user_sid, std::filesystem::path(client_exe));
    if (!config || !machine.names_user_account(config->user_sid())) return std::nullopt;
    checked.config = std::move(*config);
    if (values->needs_executable) {
        checked.executable = machine.running_executable();
        if (!checked.executable) return std::nullopt;
    }
    return checked;
}

}  // namespace

int run_cli(std::span<const std::string> arguments, const CliMachine& machine, CommandRunner& runner,
            std::ostream& out, std::ostream& err) {
    auto command = helper::parse_command_line(arguments);
    if (!command) {
        err << helper::kUsageLine << '\n';
        return kExitUsage;
    }
    const auto program_data = takes_known_folder(*command) ? machine.known_program_data()
                                                           : helper::program_data_dir_from(machine.program_data);
    if (!program_data) {
        err << texts::kProgramDataUnavailable << '\n';
        return kExitUsage;
    }
    const auto checked = check_values(std::move(*command), *program_data, machine);
    if (!checked) return kExitUsage;
    return runner.run(*checked, out, err);
}

}  // namespace ferrydock
