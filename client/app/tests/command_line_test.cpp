/*
 * Pins how the argument list of the process becomes decisions: whether a switch or option is
 * present, which mode the process starts in, and which bundle folders and remote source it uses.
 * Each test feeds a table of lists built by args_of to one function and compares the whole result.
 * The lookups are exact and work on OsArg values, so an argument that cannot be turned into text
 * can be tested as well.
 */
#include "corvent/client/app/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvent::client::app {
namespace {

// Adds nothing for the program name, so the tables spell out argument 0 themselves.
OsArgs args_of(std::initializer_list<const char*> texts) {
    OsArgs args;
    for (const char* text : texts) args.push_back(os_arg(text));
    return args;
}

struct SwitchCase {
    const char* name;
    OsArgs args;
    bool matches;
};

TEST(CommandLine, SwitchesMatchOnlyExactArgumentsAnywhere) {
    // Argument 0 is searched like the others. An attached value such as --relaunch=1 makes it a
    // different argument and not the switch with a value.
    const std::vector<SwitchCase> cases = {
        {"exact, after the program", args_of({"client.exe", "--relaunch"}), true},
        {"as argument 0", args_of({"--relaunch"}), true},
        {"between others", args_of({"client.exe", "--background", "--relaunch", "x"}), true},
        {"other letter case", args_of({"client.exe", "--Relaunch"}), false},
        {"with an attached value", args_of({"client.exe", "--relaunch=1"}), false},
        {"one dash", args_of({"client.exe", "-relaunch"}), false},
        {"a prefix", args_of({"client.exe", "--relaunc"}), false},
        {"longer", args_of({"client.exe", "--relaunchx"}), false},
        {"trailing space", args_of({"client.exe", "--relaunch "}), false},
        {"empty list", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_switch(c.args, kRelaunchSwitch), c.matches) << c.name;
}

TEST(CommandLine, RequiredOptionsNameWhatIsMissing) {
    // Half of a UTF-16 pair, which has no valid text form.
    const OsArg lone_surrogate = {u'\xD800'};
    struct Case {
        const char* name;
        OsArgs args;
        std::expected<std::string, std::string> expected;
    };
    // Built separately because args_of only accepts ordinary text.
    OsArgs broken = args_of({"client.exe", "--profile-file"});
    broken.push_back(lone_surrogate);
    // Whatever follows the option is its value, even an empty string or something that looks like
    // another switch. The errors tell an absent option from one without a usable value, and a
    // value that is not text counts as the second.
    const std::vector<Case> cases = {
        {"present", args_of({"c", "--profile-file", "a.yaml"}), "a.yaml"},
        {"first of two wins", args_of({"c", "--profile-file", "a", "--profile-file", "b"}), "a"},
        {"a value that looks like a switch", args_of({"c", "--profile-file", "--report-file"}), "--report-file"},
        {"empty value", args_of({"c", "--profile-file", ""}), ""},
        {"absent", args_of({"c", "--report-file", "r"}), std::unexpected("missing --profile-file")},
        {"other case is absent", args_of({"c", "--Profile-File", "a"}), std::unexpected("missing --profile-file")},
        {"last", args_of({"c", "--profile-file"}), std::unexpected("missing value for --profile-file")},
        {"value not text", broken, std::unexpected("missing value for --profile-file")},
    };
    for (const auto& c : cases) EXPECT_EQ(require_option(c.args, kProfileFileOption), c.expected) << c.name;
}

TEST(CommandLine, ProbeWinsOverGuardWhichWinsOverTheDesktop) {
    struct Case {
        const char* name;
        OsArgs args;
        StartMode expected;
    };
    // The order of arguments does not matter: a probe wins before or after the guard. A guard
    // switch in last place still selects the guard, only with an empty path, and does not fall
    // back to the desktop.
    const std::vector<Case> cases = {
        {"nothing", args_of({"c"}), DesktopStart{}},
        {"probe alone", args_of({"c", "--isolated-probe"}), ProbeStart{}},
        {"probe before guard", args_of({"c", "--isolated-probe", "--update-guard", "g.json"}), ProbeStart{}},
        {"probe after guard", args_of({"c", "--update-guard", "g.json", "--isolated-probe"}), ProbeStart{}},
        {"guard with its path", args_of({"c", "--update-guard", "g.json", "--relaunch"}),
         GuardStart{std::filesystem::path("g.json")}},
        {"guard last passes no path", args_of({"c", "--relaunch", "--update-guard"}), GuardStart{}},
        {"guard as argument 0", args_of({"--update-guard", "x"}), GuardStart{std::filesystem::path("x")}},
        {"isolated relaunch", args_of({"c", "--isolated-validation", "--relaunch"}), DesktopStart{true, true}},
        {"misspelt modes are ignored", args_of({"c", "--Isolated-Probe", "-update-guard", "--isolated-validation=1"}),
         DesktopStart{}},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_start_mode(c.args), c.expected) << c.name;
}

TEST(CommandLine, LaunchOptionsFollowIsolatedValidation) {
    const std::filesystem::path local = "local";
    // For the identifier used below this gives local/app.id/bundles.
    const std::filesystem::path normal_root = local / "app.id" / "bundles";
    struct Case {
        const char* name;
        OsArgs args;
        std::optional<std::filesystem::path> local_app_data;
        LaunchOptions expected;
    };
    // The expected values hold the bundle root, the bundle install, the isolated flag and the
    // remote source. Without isolation the root comes from the local folder alone, or is absent
    // when there is none. With isolation it comes from the options alone, so a missing option
    // leaves it empty even though a local folder is given.
    const std::vector<Case> cases = {
        {"normal start", args_of({"c"}), local, {normal_root, std::nullopt, false, RemoteBundleSource::Gateway}},
        {"normal start ignores the isolated options", args_of({"c", "--bundle-root", "r", "--bundle-install", "i"}),
         local, {normal_root, std::nullopt, false, RemoteBundleSource::Gateway}},
        {"no LOCALAPPDATA", args_of({"c"}), std::nullopt, {std::nullopt, std::nullopt, false, RemoteBundleSource::Gateway}},
        {"isolated with both", args_of({"c", "--isolated-validation", "--bundle-root", "r", "--bundle-install", "i"}),
         local, {std::filesystem::path("r"), std::filesystem::path("i"), true, RemoteBundleSource::Off}},
        {"isolated without them", args_of({"c", "--isolated-validation"}), local,
         {std::nullopt, std::nullopt, true, RemoteBundleSource::Off}},
        {"isolated, root last", args_of({"c", "--isolated-validation", "--bundle-root"}), local,
         {std::nullopt, std::nullopt, true, RemoteBundleSource::Off}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_launch_options(c.args, "app.id", c.local_app_data), c.expected) << c.name;
}

}  // namespace
}  // namespace corvent::client::app
