/*
 * Takes the folder from the ProgramData environment variable; null is handled apart because
 * string_view cannot be built from it.
 */
#include <cstdlib>

#include "corvent/helper/identity.hpp"

namespace corvent::helper {

std::expected<std::filesystem::path, ProgramDataError> program_data_dir() {
    const char* value = std::getenv("ProgramData");
    if (value == nullptr) return program_data_dir_from(std::nullopt);
    return program_data_dir_from(std::string_view(value));
}

}  // namespace corvent::helper
