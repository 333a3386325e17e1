/*
 * Appends one line about a failed start to a log beside the runtime profile. The size is checked
 * before the append, so a line may carry the log past its limit; the next failure then starts it
 * afresh.
 */
#include <chrono>
#include <system_error>

#include "corvent/helper/backend_words.hpp"
#include "log_append.hpp"

namespace corvent::helper {
namespace {

std::uint64_t unix_seconds_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count, which the cast would turn into a huge
    // number.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// A log past its limit is started afresh.
void drop_oversized(const std::filesystem::path& log) {
    std::error_code error;
    const auto size = std::filesystem::file_size(log, error);
    // A log that does not exist yet sets the error and is left to the append.
    if (!error && size > kStartFailureLogLimit) std::filesystem::remove(log, error);
}

}  // namespace

void log_start_failure(const std::filesystem::path& runtime_profile_path, const runtime::RuntimeError& error,
                       std::chrono::nanoseconds elapsed) {
    if (!runtime_profile_path.has_parent_path()) return;
    const auto log = runtime_profile_path.parent_path() / kStartFailureLog;
    drop_oversized(log);
    append_shared(log, start_failure_line(unix_seconds_now(), elapsed, error));
}

}  // namespace corvent::helper
