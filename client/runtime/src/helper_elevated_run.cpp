// Running the client's copy of the service elevated.
#include "corvent/client_runtime/helper_commands.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/helper/shipped_helper.hpp"

namespace corvent::client_runtime {

std::vector<std::string> helper_install_arguments(std::string_view brand, std::string_view user_sid,
                                                  const std::filesystem::path& core_dir,
                                                  const std::filesystem::path& client_exe) {
    return {"reinstall", "--brand", std::string(brand), "--user-sid", std::string(user_sid),
            "--client-exe", utf::path_to_utf8(client_exe), "--core-dir", utf::path_to_utf8(core_dir)};
}

std::expected<std::uint32_t, std::string> run_elevated_helper(const HelperCommandSystem& system,
                                                              const std::filesystem::path& helper_exe,
                                                              std::string_view brand,
                                                              const std::vector<std::string>& arguments) {
    std::expected<std::unique_ptr<ElevatedProcess>, ElevatedStartError> started;
    {
        // Held until the shell has started it: in a folder the user can
        // write, another program could otherwise swap the checked file for
        // one of its own, to be run as administrator.
        auto checked = helper::check_shipped_helper(*system.files, helper_exe, brand, system.trusted_keys);
        if (!checked) return std::unexpected(helper_text(HelperText::ShippedHelperMissing));
        started = system.starter->start(ElevatedStart{helper_exe, elevation_parameters(arguments), true, true});
    }
    if (!started) {
        return std::unexpected(helper_text(started.error().kind == ElevatedStartError::Kind::Declined
                                               ? HelperText::Declined
                                               : HelperText::InstallerNotStarted));
    }
    if (!*started) return std::unexpected(helper_text(HelperText::InstallerNotAwaitable));
    return (*started)->wait_for_exit_code().value_or(1);
}

}  // namespace corvent::client_runtime
