#pragma once
// Test support: GoogleTest prints a ProjectConfigError as its text and code instead of its bytes.
#include <ostream>

#include "corvent/auth/project_config_error.hpp"

namespace corvent::auth {

inline void PrintTo(const ProjectConfigError& error, std::ostream* out) {
    *out << error.display() << " (code " << error.code() << ")";
}

}  // namespace corvent::auth
