#pragma once
// The names both programs derive from one brand id: the service, its pipe and its data folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/helper/config_error.hpp"

namespace corvent::helper {

struct HelperIdentity {
    std::string brand;
    std::string service_name;           // brand + "-ferrydock"
    std::string display_name;           // brand + " Ferrydock"
    std::string pipe_name;              // "\\.\pipe\" + service name
    std::filesystem::path install_dir;  // ProgramData, brand, "helper": the service's data folder

    // The identity of `brand` under the ProgramData folder `program_data`
    // (used as given). InvalidBrand unless `is_valid_brand`. No I/O.
    static std::expected<HelperIdentity, ConfigError> from_brand(std::string_view brand,
                                                                 const std::filesystem::path& program_data);

    friend bool operator==(const HelperIdentity&, const HelperIdentity&) = default;
};

// 1 to 32 characters of a-z, 0-9 and '-', neither first nor last '-'.
bool is_valid_brand(std::string_view brand);

struct ProgramDataError {
    // "ProgramData is not set".
    std::string display() const;
    friend bool operator==(const ProgramDataError&, const ProgramDataError&) = default;
};

// The machine's program data folder. On Windows the known folder
// (SHGetKnownFolderPath of FOLDERID_ProgramData), never the environment: an
// elevated installer must not take its location from a variable the user
// controls. Elsewhere, where only tests run, the environment variable
// "ProgramData". Either way a folder that is not an absolute Windows path is
// an error.
std::expected<std::filesystem::path, ProgramDataError> program_data_dir();
// The rule for a folder's UTF-8 text (nullopt: none), used unchanged.
std::expected<std::filesystem::path, ProgramDataError> program_data_dir_from(std::optional<std::string_view> value);

}  // namespace corvent::helper
