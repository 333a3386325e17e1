#pragma once
// The file steps the journal needs, as one seam: the real file system in the
// program, a fault-injecting double in tests.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "corvent/base/durable_file.hpp"
#include "corvent/base/os_error.hpp"
#include "corvent/tun/network_records.hpp"

namespace corvent::tun {

// The largest journal file a load reads. A journal's adapters come from at
// most kMaxAdapterQueryBytes of query data, each byte of which becomes at most
// six bytes of journal text (a control character in a name is written as
// "\u00XX"); as much again leaves room for the default routes, far more than
// a machine has. A larger file is none this program wrote: it is refused
// without being read.
inline constexpr std::uint64_t kMaxJournalFileBytes = 8 * std::uint64_t{kMaxAdapterQueryBytes};

struct FileReadError {
    bool not_found = false;  // nothing at the path (file or folder missing)
    OsError error;
};

// file_created: the file exists now, a later step failed.
using CreateFileError = files::NewFileError;

class JournalFiles {
public:
    virtual ~JournalFiles() = default;

    // The whole file; one larger than kMaxJournalFileBytes fails with the
    // system's "file too large" error.
    virtual std::expected<std::string, FileReadError> read(const std::filesystem::path& path) = 0;
    // Whether a file or folder is at the path; an error while asking counts
    // as nothing there.
    virtual bool exists(const std::filesystem::path& path) = 0;
    // Creates the file only if nothing is at the path, writes all bytes,
    // flushes them to disk and closes it. A file created before a later step
    // failed is left in place.
    virtual std::expected<void, CreateFileError> create_new(const std::filesystem::path& path,
                                                            std::string_view bytes) = 0;
    // Moves `from` over `to`, replacing an existing file, durably.
    virtual std::expected<void, OsError> replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual std::expected<void, OsError> remove(const std::filesystem::path& path) = 0;
};

// The process's real file system.
JournalFiles& system_journal_files();

}  // namespace corvent::tun
