/*
 * Appends text to log files that start afresh once they have passed a size limit, and builds the
 * timing lines for relaunches. A timing call that gives only a stage looks up the data folder,
 * then goes through the overload that takes a folder, which formats the line and passes it to the
 * limited append. Errors are swallowed along this path, so callers get no sign of a lost line.
 */
#include "corvent/client/app/log_files.hpp"

#include <chrono>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include "corvent/base/win32_handle.hpp"
#else
#include <fcntl.h>
#include <unistd.h>

#include "corvent/base/unique_fd.hpp"
#endif

#include "corvent/client/app/data_folder.hpp"
#include "corvent/client/app/identity.hpp"

namespace corvent::client::app {
namespace {

void append_once(const std::filesystem::path& file, std::string_view text) {
#ifdef _WIN32
    // Access limited to FILE_APPEND_DATA puts each write at the current end of the file, and the
    // wide sharing lets other processes append to or delete the log while it is open here.
    win32::UniqueHandle handle(CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return;
    DWORD written = 0;
    (void)WriteFile(handle.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
#else
    posix::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) return;
    (void)!::write(fd.get(), text.data(), text.size());
#endif
}

}  // namespace

void append_to_limited_log(const std::filesystem::path& file, std::uint64_t limit, std::string_view text) noexcept {
    try {
        std::error_code ignored;
        std::filesystem::create_directories(file.parent_path(), ignored);
        const auto size = std::filesystem::file_size(file, ignored);
        // The limit is checked before the append, so the file may end up larger by one text. With
        // a limit of 100, a file of 100 bytes is kept and one of 101 is removed. For a missing
        // file file_size sets the error code, and the removal is skipped.
        if (!ignored && size > limit) std::filesystem::remove(file, ignored);
        append_once(file, text);
    } catch (...) {
        // A log must never stop what it records.
    }
}

std::uint64_t unix_millis_now() noexcept {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned value;
    // it becomes 0.
    return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

std::uint32_t current_process_id() noexcept {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<std::uint32_t>(::getpid());
#endif
}

std::string relaunch_timing_line(std::uint64_t unix_ms, std::uint32_t pid, std::string_view stage) {
    return std::to_string(unix_ms) + " pid=" + std::to_string(pid) + " " + std::string(stage) + "\n";
}

void append_relaunch_timing(const std::filesystem::path& data_folder, std::string_view stage) noexcept {
    // Building the path and the line can throw, and an exception leaving a noexcept function would
    // terminate the process.
    try {
        append_to_limited_log(data_folder / kRelaunchTimingFile, kRelaunchTimingLimit,
                              relaunch_timing_line(unix_millis_now(), current_process_id(), stage));
    } catch (...) {
    }
}

void append_relaunch_timing(std::string_view stage) noexcept {
    try {
        if (const auto folder = app_data_folder(kAppIdentifier)) append_relaunch_timing(*folder, stage);
    } catch (...) {
    }
}

}  // namespace corvent::client::app
