#pragma once
// Where the client's files are: its data folder (the folder named after the
// application identifier inside the one LOCALAPPDATA names) and the program
// file itself.
#include <filesystem>
#include <optional>
#include <string_view>

namespace corvent::client::app {

// What LOCALAPPDATA names; none when the variable is not set or empty.
std::optional<std::filesystem::path> local_app_data();

// The running program's own file; none when the system cannot tell.
std::optional<std::filesystem::path> running_executable_path();

// LOCALAPPDATA joined with `app_identifier`; none when LOCALAPPDATA is not set.
std::optional<std::filesystem::path> app_data_folder(std::string_view app_identifier);

}  // namespace corvent::client::app
