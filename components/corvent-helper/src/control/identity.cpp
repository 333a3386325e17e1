/*
 * Derives the service, pipe and folder names from a brand id, and checks the ProgramData folder.
 * The brand is validated before any name is built from it.
 */
#include "corvent/helper/identity.hpp"

#include <algorithm>

#include "corvent/helper/windows_path.hpp"

namespace corvent::helper {
namespace {

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

bool is_valid_brand(std::string_view brand) {
    // A dash may stand inside but not at either end: "a-b" passes, "-a" does not.
    if (brand.empty() || brand.size() > 32 || brand.front() == '-' || brand.back() == '-') return false;
    return std::all_of(brand.begin(), brand.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::expected<HelperIdentity, ConfigError> HelperIdentity::from_brand(std::string_view brand,
                                                                      const std::filesystem::path& program_data) {
    if (!is_valid_brand(brand)) return std::unexpected(ConfigError::invalid_brand());
    HelperIdentity identity;
    identity.brand = std::string(brand);
    // Brand "demo" gives the service demo-ferrydock, a pipe of that name and the folder
    // demo/helper under program_data.
    identity.service_name = identity.brand + "-ferrydock";
    identity.display_name = identity.brand + " Ferrydock";
    identity.pipe_name = "\\\\.\\pipe\\" + identity.service_name;
    identity.install_dir = program_data / path_from_utf8(brand) / "helper";
    return identity;
}

std::string ProgramDataError::display() const { return "ProgramData is not set"; }

std::expected<std::filesystem::path, ProgramDataError> program_data_dir_from(std::optional<std::string_view> value) {
    // A relative folder is refused like an unset one, as it would depend on the current directory.
    if (!value || !is_absolute_windows_path(*value)) return std::unexpected(ProgramDataError{});
    return path_from_utf8(*value);
}

}  // namespace corvent::helper
