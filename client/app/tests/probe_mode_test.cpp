/*
 * Checks the mode in which the program runs one isolated probe and leaves a JSON report. Arguments
 * are parsed into ProbeOptions, an environment supplies the executable path, the temporary folder
 * and the probe runner, and run_probe_mode turns the runner's result into a report file and an
 * exit code. ProbeModeTest replaces the runner with lambdas, so no real probe starts, and keeps
 * its files in a temporary folder. Failures before the probe starts give an error and no file; a
 * runner's failure still gives a short report.
 */
#include "corvent/client/app/probe_mode.hpp"

#include <gtest/gtest.h>

#include "corvent/testing/temp_dir.hpp"

namespace corvent::client::app {
namespace {

using corvent::testing::read_text;
using corvent::testing::TempDir;

// Converts each text to the platform's argument form. The first text takes the place of the
// program name, as in a real argument list.
OsArgs args_of(std::initializer_list<std::string> texts) {
    OsArgs args;
    for (const auto& text : texts) args.push_back(os_arg(text));
    return args;
}

TEST(ProbeOptions, PairsCountOnlyWhenBothValuesAreThere) {
    struct Case {
        const char* name;
        OsArgs args;
        std::expected<ProbeOptions, std::string> expected;
    };
    // A required option given last without its value has an error of its own, while a trailing
    // --node-name counts as not given at all. It therefore fails beside --group-name, which lacks
    // its partner, but passes on its own. The same pairing rule holds for the saved names, with a
    // different message.
    const std::vector<Case> cases = {
        {"required only", args_of({"c", "--isolated-probe", "--profile-file", "p", "--report-file", "r"}),
         ProbeOptions{"p", "r", std::nullopt, std::nullopt}},
        {"both pairs",
         args_of({"c", "--profile-file", "p", "--report-file", "r", "--group-name", "G", "--node-name", "N",
                  "--saved-group-name", "SG", "--saved-node-name", "SN"}),
         ProbeOptions{"p", "r", ProbePath{"G", "N"}, ProbePath{"SG", "SN"}}},
        {"no profile", args_of({"c", "--report-file", "r"}), std::unexpected("missing --profile-file")},
        {"profile last", args_of({"c", "--report-file", "r", "--profile-file"}),
         std::unexpected("missing value for --profile-file")},
        {"no report", args_of({"c", "--profile-file", "p"}), std::unexpected("missing --report-file")},
        {"group without node", args_of({"c", "--profile-file", "p", "--report-file", "r", "--group-name", "G"}),
         std::unexpected("both group and node are required for a selected-path probe")},
        {"node name last counts as no node",
         args_of({"c", "--profile-file", "p", "--report-file", "r", "--group-name", "G", "--node-name"}),
         std::unexpected("both group and node are required for a selected-path probe")},
        {"node name last and no group", args_of({"c", "--profile-file", "p", "--report-file", "r", "--node-name"}),
         ProbeOptions{"p", "r", std::nullopt, std::nullopt}},
        {"saved node without group",
         args_of({"c", "--profile-file", "p", "--report-file", "r", "--saved-node-name", "SN"}),
         std::unexpected("both saved group and saved node are required")},
    };
    for (const auto& c : cases) EXPECT_EQ(read_probe_options(c.args), c.expected) << c.name;
}

// Sorting reaches objects inside arrays too: "d" was put in before "c" and comes out after it.
// There is no newline after the last brace, so an exact comparison of the file would notice one.
TEST(ProbeReport, KeysSortedAtEveryLevelWithTwoBlankIndent) {
    const json::Json report = {{"zeta", 1}, {"alpha", {{"y", true}, {"b", json::Json::array({json::Json{{"d", 1}, {"c", 2}}})}}}};
    EXPECT_EQ(encode_probe_report(report).value(),
              "{\n  \"alpha\": {\n    \"b\": [\n      {\n        \"c\": 2,\n        \"d\": 1\n      }\n    ],\n"
              "    \"y\": true\n  },\n  \"zeta\": 1\n}");
}

class ProbeModeTest : public ::testing::Test {
protected:
    // The path callback captures the fixture, so an environment must not outlive its test. The
    // executable does not exist on disk; only its path is used to work out the core's folder.
    ProbeEnvironment environment(ProbeRunner runner) {
        return ProbeEnvironment{.executable_path = [this] { return std::optional(dir_ / "app" / "client.exe"); },
                                .temp_dir = dir_ / "tmp",
                                .run_probe = std::move(runner)};
    }
    // The smallest argument list that parses. The profile file is never created, so these tests
    // rely on the mode leaving its contents to the runner.
    OsArgs probe_args() {
        return args_of({"client.exe", "--isolated-probe", "--profile-file", (dir_ / "profile.yaml").string(),
                        "--report-file", report_.string()});
    }

    TempDir dir_;
    // Must stay below dir_: members are initialised in declaration order, and this path is built
    // from it.
    std::filesystem::path report_ = dir_ / "report.json";
};

// The runner's own text "no core" appears neither in the outcome nor in the file; both carry fixed
// wording, so details of the failure do not leak into the report.
TEST_F(ProbeModeTest, SetupFailureWritesTheShortReportAndFails) {
    const auto outcome = run_probe_mode(probe_args(), environment([](const ProbeRequest&) {
        return std::expected<json::Json, std::string>(std::unexpected("no core"));
    }));
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.error, "isolated proxy acceptance failed; see sanitized report");
    EXPECT_EQ(read_text(report_),
              "{\n  \"error\": \"isolated_probe_setup_failed\",\n  \"passed\": false,\n  \"privateDataPrinted\": false\n}");
}

TEST_F(ProbeModeTest, ExitCodeFollowsPassedBeingTheBooleanTrue) {
    struct Case {
        const char* name;
        json::Json report;
        int code;
    };
    // Only the boolean true gives exit code 0. The text "true", a missing key and a report that is
    // not even an object all count as failure without an exception.
    const std::vector<Case> cases = {
        {"passed", {{"passed", true}, {"detail", "ok"}}, 0},
        {"failed", {{"passed", false}}, 1},
        {"passed as text", {{"passed", "true"}}, 1},
        {"no passed", {{"detail", "x"}}, 1},
        {"not an object", json::Json::array({true}), 1},
    };
    for (const auto& c : cases) {
        const auto outcome = run_probe_mode(probe_args(), environment([&](const ProbeRequest&) {
            return std::expected<json::Json, std::string>(c.report);
        }));
        EXPECT_EQ(outcome.exit_code, c.code) << c.name;
        // The runner's report is written whether it passed or not. All cases share one path, so
        // each write must replace the previous file completely.
        EXPECT_EQ(read_text(report_), encode_probe_report(c.report).value()) << c.name;
    }
}

TEST_F(ProbeModeTest, ProbeIsGivenTheCoreBesideTheProgramAndAFreshWorkFolder) {
    std::optional<ProbeRequest> seen;
    auto args = probe_args();
    // Only the selected pair is added, so the request must carry it and leave the saved pair
    // empty.
    for (const char* extra : {"--group-name", "G", "--node-name", "N"}) args.push_back(os_arg(extra));
    run_probe_mode(args, environment([&](const ProbeRequest& request) {
        // Copied because the request is a reference that need not live beyond the call.
        seen = request;
        return std::expected<json::Json, std::string>(json::Json{{"passed", true}});
    }));
    ASSERT_TRUE(seen);
    // Derived from the executable's folder: app/client.exe leads to app/resources/mihomo.
    EXPECT_EQ(seen->core_dir, dir_ / "app" / "resources" / "mihomo");
    EXPECT_EQ(seen->work_dir.parent_path(), dir_ / "tmp");
    const std::string name = seen->work_dir.filename().string();
    EXPECT_TRUE(name.starts_with("quendara-isolated-")) << name;
    // The prefix has 18 characters, so the whole folder name must have 54.
    EXPECT_EQ(name.size(), std::string("quendara-isolated-").size() + 36) << name;
    EXPECT_EQ(seen->report_file, report_);
    EXPECT_EQ(seen->selected, (ProbePath{"G", "N"}));
    EXPECT_FALSE(seen->saved);
}

TEST_F(ProbeModeTest, EarlyFailuresWriteNoReport) {
    struct Case {
        const char* name;
        OsArgs args;
        std::function<std::optional<std::filesystem::path>()> executable;
        std::string error;
    };
    const auto here = [this] { return std::optional(dir_ / "client.exe"); };
    // The failures occur at successive steps: reading the options, finding the executable, and
    // taking its folder. A bare "client.exe" has an empty parent path, which must be an error and
    // not silently mean the current folder.
    const std::vector<Case> cases = {
        {"option missing", args_of({"c", "--report-file", report_.string()}), here, "missing --profile-file"},
        {"no executable", probe_args(), [] { return std::optional<std::filesystem::path>(); }, "cannot locate executable"},
        {"executable without folder", probe_args(), [] { return std::optional(std::filesystem::path("client.exe")); },
         "cannot locate executable directory"},
    };
    for (const auto& c : cases) {
        bool ran = false;
        auto env = environment([&](const ProbeRequest&) {
            ran = true;
            return std::expected<json::Json, std::string>(json::Json{{"passed", true}});
        });
        // Replaces the fixture's default path, so that each case chooses how the lookup ends while
        // the runner only records whether it was reached.
        env.executable_path = c.executable;
        const auto outcome = run_probe_mode(c.args, env);
        EXPECT_EQ(outcome.exit_code, 1) << c.name;
        EXPECT_EQ(outcome.error, c.error) << c.name;
        EXPECT_FALSE(ran) << c.name;
        EXPECT_FALSE(std::filesystem::exists(report_)) << c.name;
    }
}

// The folder "missing" does not exist and is not created for the report. The probe itself passes,
// yet the exit code is 1, since a caller relying on the file would have nothing to read.
TEST_F(ProbeModeTest, UnwritableReportFailsTheMode) {
    OsArgs args = args_of({"c", "--profile-file", "p", "--report-file", (dir_ / "missing" / "r.json").string()});
    const auto outcome = run_probe_mode(args, environment([](const ProbeRequest&) {
        return std::expected<json::Json, std::string>(json::Json{{"passed", true}});
    }));
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.error, "cannot write report");
}

}  // namespace
}  // namespace corvent::client::app
