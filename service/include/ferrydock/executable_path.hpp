#pragma once
// Where the running program lives. Windows only.
#ifdef _WIN32
#include <filesystem>
#include <optional>

namespace ferrydock {

// GetModuleFileNameW of the program, however long; nullopt when it fails.
std::optional<std::filesystem::path> running_executable_path();

}  // namespace ferrydock
#endif
