/*
 * Runs one probe from command-line options, writes its result as a JSON report and reduces it to
 * an exit code with a short message. The options become a request, the runner from the environment
 * executes it on an event loop made for this call, and the report is sorted, encoded and written
 * before the verdict is read from it. A failed probe therefore still leaves a report, while errors
 * in the options or in locating the executable end the run before there is one. The environment
 * carries the system-dependent parts, so a caller can replace them.
 */
#include "corvent/client/app/probe_mode.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "corvent/base/uuid.hpp"
#include "corvent/client/app/data_folder.hpp"
#include "corvent/client/app/identity.hpp"
#include "corvent/client/app/neighbours.hpp"

namespace corvent::client::app {
namespace {

// A pair of options that counts only when both values are there.
std::expected<std::optional<ProbePath>, std::string> read_pair(const OsArgs& args, std::u16string_view group_option,
                                                               std::u16string_view node_option,
                                                               std::string_view error) {
    auto group = text_option(args, group_option);
    auto node = text_option(args, node_option);
    // Exactly one value present is an error. After this check both are present or both absent, so
    // testing the group alone is enough below.
    if (group.has_value() != node.has_value()) return std::unexpected(std::string(error));
    if (!group) return std::nullopt;
    return ProbePath{std::move(*group), std::move(*node)};
}

std::filesystem::path utf8_path(const std::string& text) { return os_arg_path(os_arg(text)); }

// Runs the probe to completion on a single-threaded runtime of its own; none
// when that runtime cannot be created.
std::optional<std::expected<json::Json, std::string>> run_on_own_runtime(const ProbeRunner& runner,
                                                                         const ProbeRequest& request) {
    // The optional lets construction happen inside the try block while the context stays alive
    // after it.
    std::optional<asio::io_context> runtime;
    try {
        runtime.emplace(1);
    } catch (...) {
        return std::nullopt;
    }
    std::expected<json::Json, std::string> result = std::unexpected(std::string("probe did not run"));
    // Capturing by reference works because run() does not return until the posted work is done,
    // while the locals still exist. The initial error in `result` is replaced by what the runner
    // returns.
    asio::post(*runtime, [&] { result = runner(request); });
    runtime->run();
    return result;
}

bool write_report(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffered bytes, so the check after it also covers errors that show up
    // only then. A failed open sets the same state, which is why one test at the end is enough.
    out.close();
    return !out.fail();
}

}  // namespace

// The first problem found is the one returned: the profile option, then the report option, then
// the selected pair, then the saved pair. The two pairs are optional, but half a pair is refused.
std::expected<ProbeOptions, std::string> read_probe_options(const OsArgs& args) {
    ProbeOptions options;
    auto profile = require_option(args, kProfileFileOption);
    if (!profile) return std::unexpected(profile.error());
    auto report = require_option(args, kReportFileOption);
    if (!report) return std::unexpected(report.error());
    auto selected = read_pair(args, kGroupNameOption, kNodeNameOption,
                              "both group and node are required for a selected-path probe");
    if (!selected) return std::unexpected(selected.error());
    auto saved = read_pair(args, kSavedGroupNameOption, kSavedNodeNameOption,
                           "both saved group and saved node are required");
    if (!saved) return std::unexpected(saved.error());
    return ProbeOptions{std::move(*profile), std::move(*report), std::move(*selected), std::move(*saved)};
}

json::Json probe_setup_failure_report() {
    return json::Json{{"error", "isolated_probe_setup_failed"}, {"passed", false}, {"privateDataPrinted", false}};
}

std::expected<std::string, std::string> encode_probe_report(const json::Json& report) {
    // Sorting the keys makes the text independent of the order in which the report was filled in.
    auto text = json::dump_pretty(json::with_sorted_keys(report));
    if (!text) return std::unexpected(std::string("cannot encode report"));
    return std::move(*text);
}

ProbeEnvironment system_probe_environment() {
    std::error_code ignored;
    return ProbeEnvironment{.executable_path = running_executable_path,
                            .temp_dir = std::filesystem::temp_directory_path(ignored),
                            .run_probe = run_isolated_probe};
}

ProbeOutcome run_probe_mode(const OsArgs& args, const ProbeEnvironment& environment) {
    auto options = read_probe_options(args);
    if (!options) return {1, options.error()};
    const auto executable = environment.executable_path();
    if (!executable) return {1, "cannot locate executable"};
    // A bare file name has no parent, and the core folder below would then be resolved against the
    // current directory instead of the program's own.
    if (!executable->has_parent_path()) return {1, "cannot locate executable directory"};
    ProbeRequest request{.profile_file = utf8_path(options->profile_file),
                         .report_file = utf8_path(options->report_file),
                         .selected = options->selected,
                         .saved = options->saved,
                         .core_dir = executable->parent_path() / "resources" / "mihomo",
                         .work_dir = environment.temp_dir /
                                     (std::string(kProductId) + "-isolated-" + uuid::new_v4())};
    auto report = run_on_own_runtime(environment.run_probe, request);
    if (!report) return {1, "cannot create probe runtime"};
    // When the runner returns an error, its text is dropped and a fixed report takes its place.
    // That report has "passed" set to false, so the run is still written out and ends with code 1.
    const json::Json body = *report ? std::move(**report) : probe_setup_failure_report();
    const auto text = encode_probe_report(body);
    if (!text) return {1, text.error()};
    if (!write_report(request.report_file, *text)) return {1, "cannot write report"};
    // Each test guards the next: a body that is no object, lacks the key, or holds the string
    // "true" instead of a boolean counts as not passed.
    const bool passed = body.is_object() && body.contains("passed") && body["passed"].is_boolean() &&
                        body["passed"].get<bool>();
    if (passed) return {0, {}};
    return {1, "isolated proxy acceptance failed; see sanitized report"};
}

}  // namespace corvent::client::app
