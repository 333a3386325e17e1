#pragma once
// The client's small append-only logs ("crash.log", "relaunch-timing.log"):
// one line or record per append, the file started afresh once it has grown
// past its limit. Writing a log never fails its caller: every error is
// swallowed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvent::client::app {

inline constexpr std::uint64_t kRelaunchTimingLimit = 16384;
inline constexpr std::string_view kRelaunchTimingFile = "relaunch-timing.log";

// Creates the file's folder (with its parents), deletes the file when it is
// larger than `limit` bytes, then appends `text` with a single write, so that
// appends of several processes never interleave inside one text.
void append_to_limited_log(const std::filesystem::path& file, std::uint64_t limit, std::string_view text) noexcept;

// Milliseconds since 1970-01-01 UTC; 0 for a clock set before 1970.
std::uint64_t unix_millis_now() noexcept;
std::uint32_t current_process_id() noexcept;

// "<ms> pid=<pid> <stage>\n".
std::string relaunch_timing_line(std::uint64_t unix_ms, std::uint32_t pid, std::string_view stage);

// Appends a stage line to "relaunch-timing.log" in `data_folder`.
void append_relaunch_timing(const std::filesystem::path& data_folder, std::string_view stage) noexcept;
// The same in the client's data folder; nothing when LOCALAPPDATA is not set.
// Callable from any thread and any process.
void append_relaunch_timing(std::string_view stage) noexcept;

}  // namespace corvent::client::app
