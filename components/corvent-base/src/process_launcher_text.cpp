/*
 * Builds the text a Windows process start needs: one quoted command line and one UTF-16
 * environment block. Environment entries are split into name and value, merged with additions by
 * name without regard to ASCII case, sorted, and then joined into the block. The functions share
 * no state and make no system calls. Only the encoding step can report failure.
 */
#include <algorithm>

#include "corvent/base/ascii.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/base/process_launcher.hpp"

namespace corvent::process {
namespace {

// Backslashes are counted, not copied, until the next character shows whether they need escaping.
// An element holding a, backslash, quote, b has a count of 1 at the quote, so 3 backslashes and
// the quote are written.
void append_quoted(std::string& out, std::string_view element) {
    out += '"';
    std::size_t backslashes = 0;
    for (const char c : element) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes only escape when a quote follows them.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        out += c;
        backslashes = 0;
    }
    // The closing quote follows, so trailing backslashes must be doubled.
    out.append(2 * backslashes, '\\');
    out += '"';
}

}  // namespace

std::string quote_command_line(const std::vector<std::string>& elements) {
    std::string line;
    for (const auto& element : elements) {
        // Even an empty element adds two quotes, so the line is empty only before the first
        // element.
        if (!line.empty()) line += ' ';
        append_quoted(line, element);
    }
    return line;
}

std::vector<EnvironmentEntry> merge_environment(const std::vector<EnvironmentEntry>& inherited,
                                                const std::vector<EnvironmentEntry>& additions) {
    std::vector<EnvironmentEntry> merged;
    auto add = [&merged](const EnvironmentEntry& entry) {
        const std::string key = ascii::upper(entry.name);
        // Removing the earlier entry first lets the later one win with its own spelling: Path
        // followed by PATH leaves just PATH.
        std::erase_if(merged, [&key](const EnvironmentEntry& existing) { return ascii::upper(existing.name) == key; });
        merged.push_back(entry);
    };
    for (const auto& entry : inherited) add(entry);
    for (const auto& entry : additions) add(entry);
    std::stable_sort(merged.begin(), merged.end(), [](const EnvironmentEntry& a, const EnvironmentEntry& b) {
        return ascii::upper(a.name) < ascii::upper(b.name);
    });
    return merged;
}

std::optional<std::u16string> encode_environment_block(const std::vector<EnvironmentEntry>& entries) {
    std::u16string block;
    for (const auto& entry : entries) {
        auto text = utf::utf8_to_utf16(entry.name + "=" + entry.value);
        if (!text) return std::nullopt;
        block += *text;
        block += u'\0';
    }
    block += u'\0';
    // An empty block still needs its two terminating zero units.
    if (entries.empty()) block += u'\0';
    return block;
}

EnvironmentEntry split_environment_entry(std::string_view entry) {
    // The search starts at index 1 because Windows keeps per-drive directories under names that
    // begin with an equals sign. "=C:=C:\dir" gives the name "=C:" and the value "C:\dir".
    const auto equals = entry.find('=', 1);
    if (equals == std::string_view::npos) return {std::string(entry), {}};
    return {std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1))};
}

}  // namespace corvent::process
