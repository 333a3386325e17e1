#pragma once
// Replacing a file durably: the new content goes to a temporary file in the
// target's folder, is flushed to disk, and the temporary then replaces the
// target in one step that itself reaches the disk, so after a crash or power
// cut a reader finds the old content or the new one, never a mix or nothing.
// The one writer of files that must survive that way.
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "corvent/base/os_error.hpp"

namespace corvent::files {

// The operating-system steps of a write, a seam so that failures in any step
// can be exercised in tests against real files. Errors name the failing call.
class TempFileHandle {
public:
    virtual ~TempFileHandle() = default;
    virtual std::expected<void, OsError> write_all(std::span<const char> data) = 0;
    // Flushes the written bytes to disk (FlushFileBuffers, fsync).
    virtual std::expected<void, OsError> flush() = 0;
    virtual void close() = 0;
};

class AtomicWriteOps {
public:
    virtual ~AtomicWriteOps() = default;
    virtual std::expected<void, OsError> create_directories(const std::filesystem::path& folder) = 0;
    // Fails when a file of that name already exists.
    virtual std::expected<std::unique_ptr<TempFileHandle>, OsError> create_new(const std::filesystem::path& path) = 0;
    // Creates the file, or empties the one that is there.
    virtual std::expected<std::unique_ptr<TempFileHandle>, OsError> create_or_empty(
        const std::filesystem::path& path) = 0;
    virtual std::expected<void, OsError> replace(const std::filesystem::path& temporary,
                                                 const std::filesystem::path& target) = 0;
    virtual void remove(const std::filesystem::path& path) = 0;
};

AtomicWriteOps& system_write_ops();

// Moves `temporary` over `target` in one step that is on disk when it
// returns: MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH on Windows; rename and an fsync of the folder
// elsewhere.
std::expected<void, OsError> atomic_replace(const std::filesystem::path& temporary,
                                            const std::filesystem::path& target);

// Renames the folder `from` to `to` in one step that is on disk when it
// returns, and fails when anything already exists at `to`, an empty folder
// included: MoveFileExW without MOVEFILE_REPLACE_EXISTING (with
// MOVEFILE_WRITE_THROUGH) on Windows; renameat2 with RENAME_NOREPLACE and an
// fsync of the target's parent elsewhere (plain rename replaces an empty
// folder).
std::expected<void, OsError> move_folder_no_replace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to);

enum class TemporaryMode {
    CreateNew,      // a fresh name: fails when anything is there
    CreateOrEmpty,  // a fixed name: a temporary left by an earlier run is emptied
};

struct ReplaceFileError {
    enum class Step { Create, Write, Flush, Replace };
    Step step;
    OsError error;
};

// Writes `bytes` to `temporary`, flushes them to disk and moves the still open
// file over `target` with atomic_replace. On any failure the temporary is
// taken away again and `target` keeps what it held. `temporary` must lie in
// the target's folder, which must exist.
std::expected<void, ReplaceFileError> replace_file(const std::filesystem::path& target,
                                                   const std::filesystem::path& temporary, std::string_view bytes,
                                                   TemporaryMode mode, AtomicWriteOps& ops = system_write_ops());

struct NewFileError {
    bool file_created = false;  // the file exists now: a step after its creation failed
    OsError error;
};

// Creates `path` only when nothing is there, writes all bytes, flushes them
// to disk and closes it. A file created before a later step failed is left
// in place.
std::expected<void, NewFileError> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                                 AtomicWriteOps& ops = system_write_ops());

}  // namespace corvent::files
