/*
 * Finds the running program's folder through the /proc/self/exe link; a failed read gives an empty
 * path.
 */
#include <system_error>

#include "corvent/auth/core_types.hpp"

namespace corvent::auth {

std::filesystem::path executable_folder() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return executable.parent_path();
}

}  // namespace corvent::auth
