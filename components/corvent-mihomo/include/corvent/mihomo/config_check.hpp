#pragma once
// The core's own configuration test, run to explain why a core died during
// start-up.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/mihomo/process_launcher.hpp"

namespace corvent::mihomo {

struct ConfigCheckOutcome {
    enum class Kind {
        Accepted,         // the test run ended with exit code 0
        ProfileRejected,  // message: why the core refused the profile
        Inconclusive,     // message: why the check gave no answer
    };

    Kind kind;
    std::string message;

    static ConfigCheckOutcome accepted() { return {Kind::Accepted, {}}; }
    static ConfigCheckOutcome profile_rejected(std::string message) { return {Kind::ProfileRejected, std::move(message)}; }
    static ConfigCheckOutcome inconclusive(std::string reason) { return {Kind::Inconclusive, std::move(reason)}; }

    bool operator==(const ConfigCheckOutcome&) const = default;
};

inline constexpr std::string_view kCoreBinaryMissing = "core binary is missing";
inline constexpr std::string_view kWorkDirNotWritable = "work directory is not writable";
inline constexpr std::string_view kConfigCheckCouldNotRun = "config check could not run";
inline constexpr std::string_view kConfigCheckTimedOut = "config check timed out";
inline constexpr std::string_view kGeodataNotDownloaded = "geodata could not be downloaded";

inline constexpr std::chrono::milliseconds kConfigCheckTimeLimit{8000};

// Runs `executable -t -d <work_dir> -f <work_dir>/config.check.yaml` on the
// profile text and judges its exit code and log. Blocks for up to
// `time_limit`; the check's own files are removed afterwards.
ConfigCheckOutcome check_profile_with_core(const std::filesystem::path& executable,
                                           const std::filesystem::path& work_dir, std::string_view profile_text,
                                           ProcessLauncher& launcher = system_process_launcher(),
                                           std::chrono::milliseconds time_limit = kConfigCheckTimeLimit);

// The judgement of a finished test run from its exit code (empty when it has
// none) and its log text.
ConfigCheckOutcome judge_config_check(std::optional<std::int32_t> exit_code, std::string_view log_text);

}  // namespace corvent::mihomo
