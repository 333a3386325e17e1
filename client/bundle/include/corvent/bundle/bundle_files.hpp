#pragma once
// The file operations of the UI bundles (slots, staging, "state.json",
// unpacking): one seam, the system's implementation and a double in testing.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "corvent/base/os_error.hpp"

namespace corvent::bundle {

struct FileError {
    bool not_found = false;  // the entry or one of its parents does not exist
    OsError os;              // the failing call and its raw code

    std::string display() const { return os.display(); }
};

template <typename T>
using FileResult = std::expected<T, FileError>;

enum class EntryType { File, Directory, Link, Other };

struct EntryInfo {
    EntryType type = EntryType::Other;
    std::uint64_t size = 0;  // files only
};

// A file opened for reading at any offset.
class FileReader {
public:
    virtual ~FileReader() = default;
    virtual std::uint64_t size() const = 0;
    // Up to into.size() bytes from offset; fewer only at the end of the file.
    virtual FileResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> into) = 0;
};

// A file being written; finish() flushes it to the disk and closes it.
class FileWriter {
public:
    virtual ~FileWriter() = default;
    virtual FileResult<void> write(std::span<const std::uint8_t> bytes) = 0;
    virtual FileResult<void> finish() = 0;
};

// Every path is absolute. A link (symbolic link, junction, any reparse point)
// is reported as a link and never followed.
class BundleFiles {
public:
    virtual ~BundleFiles() = default;

    virtual FileResult<EntryInfo> inspect(const std::filesystem::path& path) = 0;
    virtual FileResult<std::unique_ptr<FileReader>> open_read(const std::filesystem::path& path) = 0;
    // Creates the file or truncates an existing one.
    virtual FileResult<std::unique_ptr<FileWriter>> create_file(const std::filesystem::path& path) = 0;
    // Creates the folder and every missing parent; an existing folder is fine.
    virtual FileResult<void> create_directories(const std::filesystem::path& path) = 0;
    // The names of a folder's entries, without "." and "..".
    virtual FileResult<std::vector<std::string>> list_names(const std::filesystem::path& folder) = 0;
    // Moves a file or folder to a name that does not exist yet.
    virtual FileResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Moves a file over another, replacing it.
    virtual FileResult<void> replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Removes a file or a folder with all its content, links themselves and
    // never their targets; a missing entry counts as removed.
    virtual FileResult<void> remove_tree(const std::filesystem::path& path) = 0;
};

#ifdef _WIN32
// The system's files, reached through extended-length paths ("\\?\"), so
// long paths work and no name is taken as a device or alias.
BundleFiles& system_bundle_files();
#endif

// Reads a whole regular file; more than `limit` bytes is an error (the size
// is checked before reading and again by what was read).
enum class ReadFailure { NotFound, NotAFile, TooLarge, Io };
std::expected<std::vector<std::uint8_t>, ReadFailure> read_whole_file(BundleFiles& files,
                                                                      const std::filesystem::path& path,
                                                                      std::uint64_t limit);
// Creates or truncates the file, writes the bytes and finishes it.
FileResult<void> write_whole_file(BundleFiles& files, const std::filesystem::path& path,
                                  std::span<const std::uint8_t> bytes);

}  // namespace corvent::bundle
