/*
 * Keeps a short text log by rewriting it whole for each new entry. append_guard_log reads the old
 * lines, adds the one built by format_guard_log_line, drops the oldest beyond the limit and writes
 * the result back. One entry must stay on one line, since reading and trimming both count lines;
 * sanitize_log_field sees to that for the text fields.
 */
#include "corvent/update_guard/guard_log.hpp"

#include <chrono>
#include <cstdio>
#include <deque>

#include "corvent/base/utf.hpp"
#include "corvent/update_guard/guard_records.hpp"

namespace corvent::update_guard {
namespace {

// A log above this size fails to read, and append_guard_log then starts again with only the new
// line, as it does for a missing file.
constexpr std::uintmax_t kLogLimit = 4 * 1024 * 1024;

// Splits the time into whole days, which give the date, and the remainder, which gives the time of
// day. 90061 is one day and 3661 seconds, so it prints as 1970-01-02T01:01:01Z.
std::string utc_text(std::uint64_t unix_seconds) {
    using namespace std::chrono;
    const sys_seconds at{seconds(static_cast<seconds::rep>(unix_seconds))};
    const auto day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss time{at - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

bool is_blank(std::string_view line) { return utf::trim_white_space(line).empty(); }

}  // namespace

// A line feed left in a field would make the next append read one entry as two and count it twice
// towards the limit.
std::string sanitize_log_field(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

std::string format_guard_log_line(std::uint64_t unix_seconds, const GuardLogEntry& entry) {
    return utc_text(unix_seconds) + " from=" + sanitize_log_field(entry.from_version) +
           " to=" + sanitize_log_field(entry.to_version) + " verdict=" + sanitize_log_field(entry.verdict) +
           " reason=" + sanitize_log_field(entry.reason) + " seen_running=" + (entry.seen_running ? "true" : "false") +
           " elapsed_ms=" + std::to_string(entry.elapsed_ms);
}

GuardFileResult<void> append_guard_log(GuardFiles& files, const std::filesystem::path& updates_dir,
                                       std::uint64_t unix_seconds, const GuardLogEntry& entry) {
    if (auto made = files.create_directories(updates_dir); !made) return made;
    const auto path = updates_dir / kGuardLogFile;
    std::deque<std::string> lines;
    if (auto text = files.read_file(path, kLogLimit)) {
        std::string_view rest = *text;
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            // Without a final line feed `end` is npos; substr then takes all that remains, and the
            // step below empties `rest` to end the loop.
            const std::string_view line = rest.substr(0, end);
            if (!is_blank(line)) lines.emplace_back(line);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
    // The new line goes in before trimming, so it is always kept: with 200 old lines the deque
    // reaches 201 and the oldest leaves.
    lines.push_back(format_guard_log_line(unix_seconds, entry));
    while (lines.size() > kGuardLogLines) lines.pop_front();
    std::string out;
    for (const auto& line : lines) out += line + '\n';
    return files.write_file(path, out);
}

}  // namespace corvent::update_guard
