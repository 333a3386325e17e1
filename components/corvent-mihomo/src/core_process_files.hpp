#pragma once
// The work-folder file steps of a core start, reporting the system's own
// error (a Win32 code on Windows), as the launch errors carry it. Folders are
// made with files::system_write_ops().create_directories.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "corvent/base/os_error.hpp"

namespace corvent::mihomo::detail {

// Writes `text` to `temporary` (created or emptied) and moves it over `target`,
// so a reader never sees a half-written file.
std::expected<void, OsError> write_through_temporary(const std::filesystem::path& target,
                                                     const std::filesystem::path& temporary, std::string_view text);

}  // namespace corvent::mihomo::detail
