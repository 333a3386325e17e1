#pragma once
// The file steps the journal needs, as one seam: the real file system in the
// program, a fault-injecting double in tests.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "corvent/base/os_error.hpp"

namespace corvent::tun {

struct FileReadError {
    bool not_found = false;  // nothing at the path (file or folder missing)
    OsError error;
};

struct CreateFileError {
    bool file_created = false;  // the file exists now: a later step failed
    OsError error;
};

class JournalFiles {
public:
    virtual ~JournalFiles() = default;

    virtual std::expected<std::string, FileReadError> read(const std::filesystem::path& path) = 0;
    // Whether a file or folder is at the path; an error while asking counts
    // as nothing there.
    virtual bool exists(const std::filesystem::path& path) = 0;
    // Creates the file only if nothing is at the path, writes all bytes,
    // flushes them to disk and closes it. A file created before a later step
    // failed is left in place.
    virtual std::expected<void, CreateFileError> create_new(const std::filesystem::path& path,
                                                            std::string_view bytes) = 0;
    // Moves `from` over `to`, replacing an existing file.
    virtual std::expected<void, OsError> replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual std::expected<void, OsError> remove(const std::filesystem::path& path) = 0;
};

// The process's real file system.
JournalFiles& system_journal_files();

}  // namespace corvent::tun
