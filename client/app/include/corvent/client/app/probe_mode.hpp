#pragma once
// The headless isolated acceptance probe mode (--isolated-probe): reads its
// options, runs the probe on a runtime of its own, writes the JSON report and
// turns the outcome into the exit code. It shows nothing and prints nothing.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "corvent/base/json.hpp"
#include "corvent/client/app/command_line.hpp"

namespace corvent::client::app {

struct ProbePath {
    std::string group;
    std::string node;
    bool operator==(const ProbePath&) const = default;
};

struct ProbeOptions {
    std::string profile_file;
    std::string report_file;
    std::optional<ProbePath> selected;
    std::optional<ProbePath> saved;
    bool operator==(const ProbeOptions&) const = default;
};

// The options, or the mode's error text ("missing --profile-file", "both
// group and node are required for a selected-path probe", ...).
std::expected<ProbeOptions, std::string> read_probe_options(const OsArgs& args);

// What the probe is given.
struct ProbeRequest {
    std::filesystem::path profile_file;
    std::filesystem::path report_file;
    std::optional<ProbePath> selected;
    std::optional<ProbePath> saved;
    std::filesystem::path core_dir;
    std::filesystem::path work_dir;
};

// The probe: a JSON report with the boolean "passed", or a setup failure.
using ProbeRunner = std::function<std::expected<json::Json, std::string>(const ProbeRequest&)>;

// The report written in place of a probe that could not be set up.
json::Json probe_setup_failure_report();

// Two blanks per level, keys sorted, no line break at the end.
std::expected<std::string, std::string> encode_probe_report(const json::Json& report);

struct ProbeEnvironment {
    std::function<std::optional<std::filesystem::path>()> executable_path;
    std::filesystem::path temp_dir;
    ProbeRunner run_probe;
};

// The running program, the system's temporary folder and the client's probe.
ProbeEnvironment system_probe_environment();

struct ProbeOutcome {
    int exit_code = 1;
    std::string error;  // empty when the probe passed
};

ProbeOutcome run_probe_mode(const OsArgs& args, const ProbeEnvironment& environment);

}  // namespace corvent::client::app
