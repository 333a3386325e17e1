/*
 * Turns an argument list, whose first entry is the command word, into a typed Command.
 * read_options files the pairs into one slot per option, fits compares the filled slots with the
 * command's table entry, and that entry's make moves the strings out. make reads required slots
 * unchecked, so it may run only after fits has passed.
 */
#include "corvent/helper/command_line.hpp"

#include <array>
#include <cstddef>

namespace corvent::helper {
namespace {

// The values index kOptionNames and Values and are the shift counts in Mask, so a new option needs
// its name at the same position in kOptionNames.
enum Option : std::size_t { Brand, UserSid, ClientExe, CoreDir, Profile, HoldSeconds, kOptionCount };

constexpr std::array<std::string_view, kOptionCount> kOptionNames{
    "--brand", "--user-sid", "--client-exe", "--core-dir", "--profile", "--hold-seconds"};

using Values = std::array<std::optional<std::string>, kOptionCount>;
using Mask = unsigned;

// CoreDir is 3, so its bit is 8; kConfig is 1 | 2 | 4 = 7.
constexpr Mask bit(Option option) { return 1u << option; }

// The slot must be filled. Its text is moved out, so an option can be taken only once.
std::string take(Values& values, Option option) { return std::move(*values[option]); }

// A command's required options, the optional ones (every other option is
// refused) and how its parsed form is made.
struct CommandSpec {
    std::string_view name;
    Mask required;
    Mask optional;
    Command (*make)(Values&);
};

constexpr Mask kConfig = bit(Brand) | bit(UserSid) | bit(ClientExe);

constexpr std::array<CommandSpec, 10> kCommands{{
    {"service", bit(Brand), 0, [](Values& v) -> Command { return commands::Service{take(v, Brand)}; }},
    {"run", kConfig, 0,
     [](Values& v) -> Command { return commands::Run{take(v, Brand), take(v, UserSid), take(v, ClientExe)}; }},
    {"install", kConfig | bit(CoreDir), 0,
     [](Values& v) -> Command {
         return commands::Install{take(v, Brand), take(v, UserSid), take(v, ClientExe), take(v, CoreDir)};
     }},
    {"reinstall", kConfig | bit(CoreDir), 0,
     [](Values& v) -> Command {
         return commands::Reinstall{take(v, Brand), take(v, UserSid), take(v, ClientExe), take(v, CoreDir)};
     }},
    {"uninstall", bit(Brand), 0, [](Values& v) -> Command { return commands::Uninstall{take(v, Brand)}; }},
    {"status", bit(Brand), 0, [](Values& v) -> Command { return commands::Status{take(v, Brand)}; }},
    {"probe", bit(Brand), 0, [](Values& v) -> Command { return commands::Probe{take(v, Brand)}; }},
    {"stop", bit(Brand), 0, [](Values& v) -> Command { return commands::Stop{take(v, Brand)}; }},
    {"start", bit(Brand) | bit(Profile), bit(HoldSeconds),
     [](Values& v) -> Command {
         const auto hold = v[HoldSeconds] ? parse_hold_seconds(*v[HoldSeconds]) : std::nullopt;
         return commands::Start{take(v, Brand), take(v, Profile), hold};
     }},
    {"release", bit(Brand), 0, [](Values& v) -> Command { return commands::Release{take(v, Brand)}; }},
}};

std::optional<Option> option_named(std::string_view name) {
    for (std::size_t i = 0; i < kOptionCount; ++i) {
        if (kOptionNames[i] == name) return static_cast<Option>(i);
    }
    return std::nullopt;
}

// The pairs after the command, each option at most once.
std::optional<Values> read_options(std::span<const std::string> pairs) {
    // An odd count means a name without a value. Values are not inspected: in "--brand --profile"
    // the second word is the brand.
    if (pairs.size() % 2 != 0) return std::nullopt;
    Values values;
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
        const auto option = option_named(pairs[i]);
        if (!option || values[*option]) return std::nullopt;
        values[*option] = pairs[i + 1];
    }
    // make cannot report an error, so the number is checked here and parsed again there.
    if (values[HoldSeconds] && !parse_hold_seconds(*values[HoldSeconds])) return std::nullopt;
    return values;
}

bool fits(const CommandSpec& spec, const Values& values) {
    for (std::size_t i = 0; i < kOptionCount; ++i) {
        const Mask option = bit(static_cast<Option>(i));
        const bool allowed = ((spec.required | spec.optional) & option) != 0;
        // A filled slot must be allowed, an empty one must not be required. For "start", required
        // is 1 | 16 = 17 and optional is 32: leaving out --hold-seconds passes, leaving out
        // --profile or giving --user-sid fails.
        if (values[i] ? !allowed : (spec.required & option) != 0) return false;
    }
    return true;
}

}  // namespace

std::optional<std::uint64_t> parse_hold_seconds(std::string_view text) {
    // One plus is accepted; "+" alone is then empty and refused, and in "++5" the second plus
    // fails as a non-digit.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before it can happen. At 1844674407370955161 a digit of 5 gives
        // exactly UINT64_MAX and passes; 6 lowers the quotient to one less than value and is
        // refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::expected<Command, UsageError> parse_command_line(std::span<const std::string> arguments) {
    if (arguments.empty()) return std::unexpected(UsageError{});
    auto values = read_options(arguments.subspan(1));
    if (!values) return std::unexpected(UsageError{});
    for (const CommandSpec& spec : kCommands) {
        if (spec.name != arguments[0]) continue;
        if (!fits(spec, *values)) return std::unexpected(UsageError{});
        return spec.make(*values);
    }
    return std::unexpected(UsageError{});
}

}  // namespace corvent::helper
