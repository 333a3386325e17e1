/*
 * Runs the core executable in test mode ("-t") on a candidate profile and sorts the result into
 * accepted, rejected or inconclusive. check_profile_with_core does the outside work: it writes the
 * profile to a check file in the work folder, launches the run, waits for it, reads its log and
 * deletes both files. judge_config_check then decides from the exit code and log text alone,
 * touching no file or process. Since the check files have fixed names, two checks on one work
 * folder must not overlap.
 */
#include "corvent/mihomo/config_check.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <thread>

#include "core_process_files.hpp"
#include "corvent/base/atomic_json_file.hpp"
#include "corvent/base/file_io.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/mihomo/probe_profile.hpp"

namespace corvent::mihomo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollInterval{30};
constexpr std::string_view kRejected = "the Mihomo core rejected this profile";
constexpr std::string_view kMessageMarker = "msg=\"";
// The test run writes a handful of lines. A larger log is not its own (the
// folder is open to other programs) and counts as one that cannot be read.
constexpr std::uint64_t kMaxCheckLogBytes = 1024 * 1024;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The views point into `text`, which must outlive them. A final line without a line break is kept,
// and a closing line break adds no empty line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> log_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

// "proxy 3: ..." in an error line's message names the proxy at fault.
std::optional<std::uint64_t> rejected_proxy_index(std::string_view line) {
    const std::size_t marker = line.find(kMessageMarker);
    if (marker == std::string_view::npos) return std::nullopt;
    std::string_view message = line.substr(marker + kMessageMarker.size());
    // Stops at a second marker, so only the first message on the line is looked at.
    message = message.substr(0, message.find(kMessageMarker));
    if (!message.starts_with("proxy ")) return std::nullopt;
    message.remove_prefix(6);
    // Without a colon the whole rest of the message is taken as the number, and the full-match
    // check below then decides.
    std::string_view number = message.substr(0, message.find(':'));
    // std::from_chars does not accept a leading plus sign, so it is taken off here.
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The digits must fill the whole piece: "3" passes, while "3x" or a number too large for 64
    // bits names no proxy.
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// Geodata the test run needs comes from beside the executable when the work
// folder has none; a failed copy is left for the test run to report.
void copy_missing_geodata(const std::filesystem::path& executable, const std::filesystem::path& work_dir) {
    for (const char* name : {"GEOIP.metadb", "GEOSITE.dat", "ASN.mmdb"}) {
        std::error_code ec;
        const auto target = work_dir / name;
        const auto source = executable.parent_path() / name;
        if (std::filesystem::exists(target, ec) || !std::filesystem::exists(source, ec)) continue;
        // Copied under a temporary name and then renamed, so that a copy broken off halfway never
        // stands under the name the core looks for.
        auto temporary = target;
        temporary += ".tmp";
        std::filesystem::copy_file(source, temporary, std::filesystem::copy_options::overwrite_existing, ec);
        if (!ec) std::filesystem::rename(temporary, target, ec);
        if (ec) std::filesystem::remove(temporary, ec);
    }
}

// The log as text: empty when it cannot be read, ill-formed UTF-8 replaced
// rather than matched byte by byte.
std::string read_check_log(const std::filesystem::path& path) {
    const auto log = files::read_file(path, kMaxCheckLogBytes);
    return log ? utf::replace_invalid_utf8(*log) : std::string();
}

// Waits up to `time_limit` for the test run; a run that does not end in time
// (or whose state cannot be read) is killed.
std::optional<ExitStatus> wait_for_exit(ChildProcess& child, std::chrono::milliseconds time_limit) {
    // The state is read before the deadline is compared, so even a zero limit looks at the child
    // once, and a run that ends during the last sleep still counts.
    const auto deadline = Clock::now() + time_limit;
    for (;;) {
        auto status = child.status();
        if (!status) break;
        if (status->exited) return *status;
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(kPollInterval);
    }
    (void)child.terminate(1);
    (void)child.wait();
    return std::nullopt;
}

}  // namespace

ConfigCheckOutcome judge_config_check(std::optional<std::int32_t> exit_code, std::string_view log_text) {
    // An absent exit code does not equal 0, so it is judged from the log like a failed run.
    if (exit_code == 0) return ConfigCheckOutcome::accepted();

    const auto errors = core_error_lines(log_text);
    // std::all_of is true for an empty list, hence the separate test: a failure that logged no
    // error must not pass as missing geodata. A single error of another sort also makes this
    // false.
    const bool only_geodata = !errors.empty() && std::all_of(errors.begin(), errors.end(), [](const std::string& line) {
        return contains(line, "can't download") || contains(line, "can't initial");
    });
    if (only_geodata) return ConfigCheckOutcome::inconclusive(std::string(kGeodataNotDownloaded));

    // The first "level=error" line that names a proxy wins; "level=fatal" lines are not searched
    // for an index. A message starting "proxy 3: " ends in the text "(proxy 3)".
    for (const auto line : log_lines(log_text)) {
        if (!contains(line, "level=error")) continue;
        if (const auto index = rejected_proxy_index(line)) {
            return ConfigCheckOutcome::profile_rejected(std::string(kRejected) + " (proxy " + std::to_string(*index) +
                                                        ")");
        }
    }
    return ConfigCheckOutcome::profile_rejected(std::string(kRejected));
}

ConfigCheckOutcome check_profile_with_core(const std::filesystem::path& executable,
                                           const std::filesystem::path& work_dir, std::string_view profile_text,
                                           ProcessLauncher& launcher, std::chrono::milliseconds time_limit) {
    if (!detail::is_existing_file(executable)) return ConfigCheckOutcome::inconclusive(std::string(kCoreBinaryMissing));
    if (!files::system_write_ops().create_directories(work_dir)) {
        return ConfigCheckOutcome::inconclusive(std::string(kWorkDirNotWritable));
    }
    copy_missing_geodata(executable, work_dir);

    const auto profile_path = work_dir / "config.check.yaml";
    const auto log_path = work_dir / "config.check.log";
    // Errors are swallowed because a file may not exist yet, and a failed removal must not change
    // the outcome.
    auto remove_check_files = [&] {
        std::error_code ec;
        std::filesystem::remove(profile_path, ec);
        std::filesystem::remove(log_path, ec);
    };

    auto temporary = profile_path;
    temporary += ".tmp";
    std::unique_ptr<ChildProcess> child;
    // A failed write and a failed launch both leave `child` empty, so one clean-up below serves
    // the two cases.
    if (detail::write_through_temporary(profile_path, temporary, profile_text)) {
        ProcessStart start;
        start.executable = executable;
        start.arguments = {"-t", "-d", utf::path_to_utf8(work_dir), "-f", utf::path_to_utf8(profile_path)};
        start.output_path = log_path;
        // Truncating drops lines left by an earlier run, which would otherwise be judged as this
        // run's.
        start.output_mode = OutputMode::Truncate;
        if (auto started = launcher.start(start)) child = std::move(*started);
    }
    if (!child) {
        std::error_code ec;
        std::filesystem::remove(temporary, ec);
        remove_check_files();
        return ConfigCheckOutcome::inconclusive(std::string(kConfigCheckCouldNotRun));
    }

    const auto exit = wait_for_exit(*child, time_limit);
    // The child object is let go before its log is read and deleted.
    child.reset();
    const std::string log_text = read_check_log(log_path);
    remove_check_files();
    // Tested only after the clean-up, so a run that was killed leaves no check files behind
    // either.
    if (!exit) return ConfigCheckOutcome::inconclusive(std::string(kConfigCheckTimedOut));
    return judge_config_check(exit->code, log_text);
}

}  // namespace corvent::mihomo
