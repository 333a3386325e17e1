/*
 * Turns a checked command into one call of the helper component and the result into an exit code.
 * The visit picks the operation by the command's type, `request_of` gathers the inputs for the two
 * that install, and `report` prints a refusal.
 */
#include "ferrydock/install_commands.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <type_traits>

namespace ferrydock {
namespace {

namespace commands = helper::commands;

int report(const std::expected<void, helper::InstallError>& result, std::ostream& err) {
    if (result) return kExitOk;
    err << result.error().display() << '\n';
    return kExitFailed;
}

// "install" and "reinstall" carry the configuration and the executable once
// their checks passed; `core_dir` is the command's UTF-8 text.
helper::InstallRequest request_of(const CheckedCommand& checked, const std::string& core_dir,
                                  std::span<const corvent::update::TrustedKey> trusted_keys) {
    // As char8_t the bytes are read as UTF-8; a path built from a plain string on Windows would
    // take them in the narrow code page and garble non-ASCII folders.
    const std::u8string folder(core_dir.begin(), core_dir.end());
    // Both optionals are dereferenced unchecked: `check_values` fills them for these two commands
    // or yields no command at all.
    return helper::InstallRequest{checked.identity, *checked.config, *checked.executable, std::filesystem::path(folder),
                                  trusted_keys};
}

}  // namespace

int run_install_command(const CheckedCommand& checked, helper::InstallMachine& machine,
                        std::span<const corvent::update::TrustedKey> trusted_keys, std::ostream& err) {
    return std::visit(
        [&](const auto& command) -> int {
            using C = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<C, commands::Install>) {
                return report(helper::install_service(machine, request_of(checked, command.core_dir, trusted_keys)),
                              err);
            } else if constexpr (std::is_same_v<C, commands::Reinstall>) {
                return report(helper::reinstall_service(machine, request_of(checked, command.core_dir, trusted_keys)),
                              err);
            } else if constexpr (std::is_same_v<C, commands::Uninstall>) {
                // `config` and `executable` are empty for this command, so it must not go through
                // `request_of`.
                return report(helper::uninstall_service(machine, checked.identity), err);
            } else {
                return kExitFailed;
            }
        },
        checked.command);
}

}  // namespace ferrydock
