/*
 * Copies a folder tree through GuardFiles, one entry at a time. copy_dir_recursive works out the
 * target's comparison key once and passes it down through copy_into, which checks each subfolder
 * against it before descending. Errors travel back up unchanged, and what was copied before one
 * stays in place.
 */
#include "corvent/update_guard/copy_tree.hpp"

#include <string>

#include "corvent/base/ascii.hpp"
#include "corvent/base/utf.hpp"
#include "guard_files.hpp"

namespace corvent::update_guard {
namespace {

// Folder names compare as Windows compares them: without regard to ASCII
// case and to "." or ".." steps in the spelling.
std::string folder_key(const std::filesystem::path& path) {
    std::string text = utf::path_to_utf8(path.lexically_normal());
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // With Windows paths, "C:\App\.\Rollback\" and "c:/app/rollback" both give "c:/app/rollback".
    // The loop above stops at one character, so a lone "/" stays.
    return ascii::lower(text);
}

using detail::child;

GuardFileResult<void> copy_into(GuardFiles& files, const std::filesystem::path& source,
                                const std::filesystem::path& target, const std::string& target_key) {
    // Creating the folder before listing the source means an empty source folder still appears in
    // the copy.
    if (auto made = files.create_directories(target); !made) return made;
    auto entries = files.list(source);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& entry : *entries) {
        const auto from = child(source, entry.name);
        const auto to = child(target, entry.name);
        if (entry.type == GuardEntryType::Directory) {
            // Descending here would copy the backup into itself, one level deeper each time.
            if (folder_key(from) == target_key) continue;
            if (auto copied = copy_into(files, from, to, target_key); !copied) return copied;
        } else if (entry.type == GuardEntryType::File) {
            if (auto copied = files.copy_file(from, to); !copied) return copied;
        }
    }
    return {};
}

}  // namespace

GuardFileResult<void> copy_dir_recursive(GuardFiles& files, const std::filesystem::path& source,
                                         const std::filesystem::path& target) {
    const std::string target_key = folder_key(target);
    // With both paths the same there is nothing to copy, and each file would otherwise be copied
    // onto itself.
    if (folder_key(source) == target_key) return files.create_directories(target);
    return copy_into(files, source, target, target_key);
}

}  // namespace corvent::update_guard
