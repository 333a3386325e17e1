#pragma once
// Small rules shared by the guard's file steps.
#include <cstdint>
#include <filesystem>
#include <string>

namespace corvent::update_guard::detail {

// The most a record file the guard reads back may hold.
inline constexpr std::uintmax_t kRecordLimit = 64 * 1024;

// The entry `name` (UTF-8) inside `folder`.
inline std::filesystem::path child(const std::filesystem::path& folder, const std::string& name) {
    return folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
}

}  // namespace corvent::update_guard::detail
