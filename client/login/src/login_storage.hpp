#pragma once
// Small helpers shared by the files that keep the login state on disk.
#include <filesystem>
#include <string>
#include <string_view>

#include "corvent/login/login_error.hpp"

namespace corvent::login::detail {

// The entry `name` inside `folder`.
inline std::filesystem::path child(const std::filesystem::path& folder, std::string_view name) {
    return folder / std::filesystem::path(std::string(name));
}

// The failure reported when the state on disk cannot be read or written.
inline LoginError storage_failure() { return LoginError::of(LoginError::Kind::Storage); }

}  // namespace corvent::login::detail
