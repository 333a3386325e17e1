#pragma once
// The file steps of the payload checks, copies and replacements, and of
// installing and removing the service: a seam so that a missing, unreadable,
// swapped or linked file, and each failing step, can be exercised in tests.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "corvent/base/os_error.hpp"

namespace corvent::helper {

// Security descriptors (SDDL text) of the folders `PayloadFiles::create_folder`
// makes. Both are protected and inherited by files and subfolders.
// The brand folder and the install directory: LocalSystem and Administrators
// full access, Users read and execute.
inline constexpr std::string_view kInstallFolderSddl = "D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;GRGX;;;BU)";
// Folders only LocalSystem and Administrators can use, such as the staging
// folder of an update.
inline constexpr std::string_view kPrivateFolderSddl = "D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)";

// What a path names, a link followed; anything that cannot be inspected is Missing.
enum class PathKind { Missing, File, Folder };

// What a path names itself, a link not followed: any reparse point (symbolic
// link, junction, mount point) is Link; anything that cannot be inspected is Missing.
enum class EntryKind { Missing, File, Folder, Link };

// Why `PayloadFiles::copy_limited` did not copy.
struct CopyError {
    enum class Kind {
        Missing,  // the source cannot be opened because it is not there, or cannot be inspected
        Refused,  // the source is a folder or a link, or larger than the limit
        Io,       // opening, creating, reading, writing or flushing failed
    };
    Kind kind;
    std::optional<OsError> os;         // the failing call, for Missing and Io
    bool destination_created = false;  // a (partial) destination exists now and is the caller's to delete
};

// A folder held open by `PayloadFiles::hold_folder`; let go when the object goes away.
class HeldFolder {
public:
    virtual ~HeldFolder() = default;
};

// A file open for reading; closed when the object goes away.
class PayloadFile {
public:
    virtual ~PayloadFile() = default;
    // Up to `buffer.size()` bytes from the current position; 0 at the end.
    virtual std::expected<std::size_t, OsError> read(std::span<std::uint8_t> buffer) = 0;
};

class PayloadFiles {
public:
    virtual ~PayloadFiles() = default;
    virtual PathKind kind(const std::filesystem::path& path) = 0;
    // Opens a file (a link followed, never a folder) for reading; other
    // programs may go on reading, writing and deleting it.
    virtual std::expected<std::unique_ptr<PayloadFile>, OsError> open_read(const std::filesystem::path& path) = 0;
    // Opens a file for reading so that, for as long as the returned object is
    // held, no program can write, delete or rename it (others may still read
    // and run it). Fails for a folder, for a path whose last part is a link
    // (so the path keeps naming the file that was opened), and while another
    // program has the file open for writing or deleting.
    virtual std::expected<std::unique_ptr<PayloadFile>, OsError> open_pinned(const std::filesystem::path& path) = 0;

    // What the path names itself, a last part that is a link not followed.
    virtual EntryKind entry_kind(const std::filesystem::path& path) = 0;
    // The names of a folder's entries ("." and ".." left out), in no set order.
    virtual std::expected<std::vector<std::filesystem::path>, OsError> list_folder(
        const std::filesystem::path& folder) = 0;
    // Creates one folder (its parent must exist; an existing one is an error)
    // with the security descriptor written as the SDDL text `sddl`.
    virtual std::expected<void, OsError> create_folder(const std::filesystem::path& folder, std::string_view sddl) = 0;
    // Copies at most `limit` bytes of `source` into a new file `destination`.
    // The source is judged by the handle that is read (opened without
    // following a link), never by a second look at the path: a folder or a
    // reparse point is Refused. The destination must not exist (a link there
    // is not followed either: the copy fails). More than `limit` bytes is
    // Refused, the partial destination left. The copy is flushed to the disk.
    virtual std::expected<void, CopyError> copy_limited(const std::filesystem::path& source,
                                                        const std::filesystem::path& destination,
                                                        std::uint64_t limit) = 0;
    // Writes a small file whole: `bytes` go to "<path>.tmp" (emptied when one
    // is left over), are flushed to the disk and then replace the path in
    // one step, so a reader finds the old content or the new one. The folder
    // must exist; a folder or a link at the path is refused, never written
    // through.
    virtual std::expected<void, OsError> write_file_atomic(const std::filesystem::path& path,
                                                           std::string_view bytes) = 0;
    // Renames a file, a folder with everything in it, or a link itself; fails
    // when `to` exists. On the disk when it returns.
    virtual std::expected<void, OsError> rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Deletes a file (a read-only one too), an empty folder, or a link itself
    // (a symbolic link or a junction, never what it points to).
    virtual std::expected<void, OsError> remove(const std::filesystem::path& path) = 0;
    // Holds a folder (never a link: refused, as are files) so that, for as
    // long as the returned object lives, nobody can rename or delete it, and
    // so nobody can put a link in its place: a walk below it stays below it.
    // Its entries can still be created, renamed and deleted.
    virtual std::expected<std::unique_ptr<HeldFolder>, OsError> hold_folder(const std::filesystem::path& folder) = 0;
};

#ifdef _WIN32
// The machine's files: CreateFileW, ReadFile, WriteFile, GetFileInformationByHandle,
// FindFirstFileExW, CreateDirectoryW, MoveFileExW, SetFileInformationByHandle
// and, for whole small files, the base component's durable replacement.
PayloadFiles& system_payload_files();
#endif

}  // namespace corvent::helper
