#pragma once
// How the service reads its engine: the state the pipe reports, the error code
// an engine failure becomes, and the line "helper.log" keeps of a failed start.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "corvent/helper/protocol_words.hpp"
#include "corvent/runtime/runtime_error.hpp"
#include "corvent/runtime/runtime_event.hpp"

namespace corvent::helper {

// The start-failure log in the run folder, and the size past which it is
// started afresh before the next line.
inline constexpr std::string_view kStartFailureLog = "helper.log";
inline constexpr std::uintmax_t kStartFailureLogLimit = 131072;

// Starting or checking: Starting; connected in TUN mode: TunActive; a
// recovery requirement: RecoveryRequired; anything else: Idle.
ServiceState service_state_for(const runtime::RuntimeEvent& event);

// The code the pipe answers for an engine failure.
ErrorCode error_code_for(const runtime::RuntimeError& error);

// "<unix seconds> start_tun failed after <ms> ms: <text> / <structural form>\n"
std::string start_failure_line(std::uint64_t unix_seconds, std::chrono::nanoseconds elapsed,
                               const runtime::RuntimeError& error);

// Appends the line for `error` to "helper.log" beside the runtime profile,
// first deleting a log grown past the limit. Best effort: any failure leaves
// the log as it is and is not reported.
void log_start_failure(const std::filesystem::path& runtime_profile_path, const runtime::RuntimeError& error,
                       std::chrono::nanoseconds elapsed);

}  // namespace corvent::helper
