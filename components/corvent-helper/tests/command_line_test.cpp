/*
 * Checks the parser that turns the argument list, without the program name, into one typed
 * command. One table holds accepted lines with the exact command they yield, the other holds lines
 * that must end in the single UsageError. Together they fix which options each command requires
 * and which it turns down.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvent/helper/command_line.hpp"

namespace corvent::helper {
namespace {

using Args = std::vector<std::string>;

// Options may come in any order: the run row gives the client first, yet the fields are filled by
// option name. The hold time is optional and stays nullopt when left out. It takes a leading plus
// sign, so "+5" is 5, and goes up to 18446744073709551615, the largest unsigned 64-bit value.
TEST(CommandLine, ReadsEachCommandWithItsOptions) {
    const struct {
        Args args;
        Command command;
    } cases[] = {
        {{"service", "--brand", "quendara"}, commands::Service{"quendara"}},
        {{"run", "--client-exe", "C:\\a.exe", "--brand", "q", "--user-sid", "S-1-5-21-1-2-3-1001"},
         commands::Run{"q", "S-1-5-21-1-2-3-1001", "C:\\a.exe"}},
        {{"reinstall", "--brand", "q", "--user-sid", "S", "--client-exe", "E", "--core-dir", "D"},
         commands::Reinstall{"q", "S", "E", "D"}},
        {{"install", "--brand", "q", "--user-sid", "S", "--client-exe", "E", "--core-dir", "D"},
         commands::Install{"q", "S", "E", "D"}},
        {{"uninstall", "--brand", "q"}, commands::Uninstall{"q"}},
        {{"status", "--brand", "--brand"}, commands::Status{"--brand"}},  // a value is whatever follows
        {{"probe", "--brand", "q"}, commands::Probe{"q"}},
        {{"stop", "--brand", "q"}, commands::Stop{"q"}},
        {{"release", "--brand", "q"}, commands::Release{"q"}},
        {{"start", "--brand", "q", "--profile", "p.yaml"}, commands::Start{"q", "p.yaml", std::nullopt}},
        {{"start", "--brand", "q", "--profile", "p", "--hold-seconds", "+5"}, commands::Start{"q", "p", 5}},
        {{"start", "--brand", "q", "--profile", "p", "--hold-seconds", "18446744073709551615"},
         commands::Start{"q", "p", 18446744073709551615u}},
    };
    for (const auto& c : cases) {
        const auto command = parse_command_line(c.args);
        // An assertion, because the next line dereferences the result.
        ASSERT_TRUE(command) << c.args[0];
        EXPECT_EQ(*command, c.command) << c.args[0];
    }
}

// The rows cover an empty line, a missing command, a missing value, a repeated option, a missing
// required option, options that are unknown or belong to another command, and a command in the
// wrong case. For the hold time, a minus sign, trailing letters, an empty value, a lone plus and
// one more than the 64-bit maximum are refused rather than cut short or wrapped.
TEST(CommandLine, RefusesEveryOtherShapeAsAUsageFailure) {
    const Args cases[] = {
        {},
        {"--brand", "q"},
        {"status"},
        {"status", "--brand"},
        {"status", "--brand", "q", "--brand", "r"},
        {"probe", "--brand", "q", "--hold-seconds", "5"},
        {"start", "--brand", "q", "--profile", "p", "--user-sid", "S"},
        {"start", "--brand", "q"},
        {"restart", "--brand", "q"},
        {"status", "--brand", "q", "--verbose", "1"},
        {"Status", "--brand", "q"},
        {"run", "--brand", "q", "--user-sid", "S"},
        {"install", "--brand", "q", "--user-sid", "S", "--client-exe", "E"},
        {"uninstall", "--brand", "q", "--core-dir", "D"},
        {"start", "--brand", "q", "--profile", "p", "--hold-seconds", "-5"},
        {"start", "--brand", "q", "--profile", "p", "--hold-seconds", "5s"},
        {"start", "--brand", "q", "--profile", "p", "--hold-seconds", ""},
        {"start", "--brand", "q", "--profile", "p", "--hold-seconds", "+"},
        {"start", "--brand", "q", "--profile", "p", "--hold-seconds", "18446744073709551616"},
    };
    for (const auto& args : cases) {
        // The arguments are joined for the failure text because the first row is empty and has no
        // args[0] to show.
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(parse_command_line(args), std::unexpected(UsageError{})) << shown;
    }
}

}  // namespace
}  // namespace corvent::helper
