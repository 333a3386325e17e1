#pragma once
// Copying a folder over another: the backup before an update and its restore.
#include <filesystem>

#include "corvent/update_guard/guard_files.hpp"

namespace corvent::update_guard {

// Creates `target` with its parents, then copies each folder and regular file
// of `source` into it, replacing files of the same name; links are skipped
// and files only the target has stay. The target itself is never copied when
// it lies inside the source (a backup kept inside the installation). The
// first failure ends the copy and is returned.
GuardFileResult<void> copy_dir_recursive(GuardFiles& files, const std::filesystem::path& source,
                                         const std::filesystem::path& target);

}  // namespace corvent::update_guard
