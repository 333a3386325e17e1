#pragma once
// The file reads of the payload checks, a seam so that a missing, unreadable
// or swapped file can be exercised in tests.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>

#include "corvent/base/os_error.hpp"

namespace corvent::helper {

// What a path names, a link followed; anything that cannot be inspected is Missing.
enum class PathKind { Missing, File, Folder };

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
};

#ifdef _WIN32
// The machine's files: CreateFileW, ReadFile and GetFileInformationByHandle.
PayloadFiles& system_payload_files();
#endif

}  // namespace corvent::helper
