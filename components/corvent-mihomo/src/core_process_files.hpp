#pragma once
// The work-folder file steps of a core start, reporting the system's own
// error (a Win32 code on Windows), as the launch errors carry it. Folders are
// made with files::system_write_ops().create_directories.
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "corvent/base/durable_file.hpp"
#include "corvent/base/os_error.hpp"

namespace corvent::mihomo::detail {

// Whether `path` names a regular file; a path that cannot be inspected does not.
inline bool is_existing_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Writes `text` to `temporary` (created or emptied), flushes it and moves it
// over `target` durably, so a reader never sees a half-written file.
inline std::expected<void, OsError> write_through_temporary(const std::filesystem::path& target,
                                                            const std::filesystem::path& temporary,
                                                            std::string_view text) {
    auto replaced = files::replace_file(target, temporary, text, files::TemporaryMode::CreateOrEmpty);
    if (!replaced) return std::unexpected(std::move(replaced.error().error));
    return {};
}

}  // namespace corvent::mihomo::detail
