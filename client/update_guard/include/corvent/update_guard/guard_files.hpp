#pragma once
// The file operations of the update guard and the health mark: one seam, the
// system's files, and a double in testing that can fail or stop any step.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/base/os_error.hpp"

namespace corvent::update_guard {

struct GuardFileError {
    bool not_found = false;  // the entry or one of its parents does not exist
    OsError os;              // the failing call and its code

    std::string display() const { return os.display(); }
};

template <typename T>
using GuardFileResult = std::expected<T, GuardFileError>;

enum class GuardEntryType { File, Directory, Link, Other };

struct GuardEntry {
    std::string name;  // UTF-8
    GuardEntryType type = GuardEntryType::Other;
};

// Every path is absolute. A link (symbolic link, junction) is reported as a
// link and never followed.
class GuardFiles {
public:
    virtual ~GuardFiles() = default;

    virtual GuardFileResult<GuardEntryType> inspect(const std::filesystem::path& path) = 0;
    // The whole file; more than `limit` bytes is an error.
    virtual GuardFileResult<std::string> read_file(const std::filesystem::path& path, std::uintmax_t limit) = 0;
    // Creates or truncates the file and writes it whole.
    virtual GuardFileResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) = 0;
    // A missing file is an error with not_found set.
    virtual GuardFileResult<void> remove_file(const std::filesystem::path& path) = 0;
    // Creates the folder and every missing parent; an existing folder is fine.
    virtual GuardFileResult<void> create_directories(const std::filesystem::path& path) = 0;
    virtual GuardFileResult<std::vector<GuardEntry>> list(const std::filesystem::path& folder) = 0;
    // Copies a regular file, replacing an existing one at `to`.
    virtual GuardFileResult<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Removes a folder with its content, links themselves and never their
    // targets; a missing entry counts as removed.
    virtual GuardFileResult<void> remove_tree(const std::filesystem::path& path) = 0;
};

// The machine's files (std::filesystem, and the base component's tree removal).
GuardFiles& system_guard_files();

}  // namespace corvent::update_guard
