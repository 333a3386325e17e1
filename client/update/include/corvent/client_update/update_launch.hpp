#pragma once
// What the installation asks of the system besides files: the installer held
// open so nobody can change it between its check and its start, and the
// detached starts of the update guard and the installer, which outlive the
// client (no window, own process group, no inherited handles).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "corvent/base/os_error.hpp"

namespace corvent::client_update {

// DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW.
inline constexpr std::uint32_t kDetachedFlags = 0x08000208;

// A file opened for reading while nobody may write, delete or rename it
// (others may still read and run it); let go when the object goes.
class PinnedFile {
public:
    virtual ~PinnedFile() = default;
    // Up to `buffer.size()` bytes; 0 at the end.
    virtual std::expected<std::size_t, OsError> read(std::span<std::uint8_t> buffer) = 0;
};

// A started detached process. Letting the object go closes its handle and
// leaves the process running; `terminate` ends it.
class DetachedProcess {
public:
    virtual ~DetachedProcess() = default;
    virtual std::expected<void, OsError> terminate() = 0;
};

class UpdateLaunch {
public:
    virtual ~UpdateLaunch() = default;
    virtual std::expected<std::unique_ptr<PinnedFile>, OsError> pin(const std::filesystem::path& path) = 0;
    // The executable by its full path as the application name, the arguments
    // quoted, kDetachedFlags, outside any kill-on-close job.
    virtual std::expected<std::unique_ptr<DetachedProcess>, OsError> start_detached(
        const std::filesystem::path& executable, const std::vector<std::string>& arguments) = 0;
};

#ifdef _WIN32
UpdateLaunch& system_update_launch();
#endif

}  // namespace corvent::client_update
