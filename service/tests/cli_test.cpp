/*
 * Tests run_cli from the argument list to the command handed to the runner, without touching the
 * real machine. Each test goes through run(), which builds a CliMachine from plain fields, passes
 * in a recording runner and returns exit code, both streams and the recorded commands. Refusals
 * must leave the recording empty; accepted lines must leave exactly one checked command, whose
 * identity, configuration and executable are then examined.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ferrydock/cli.hpp"

namespace ferrydock {
namespace cli_test_cases {
namespace {

namespace commands = helper::commands;

// Compared as a whole, newline included, so adding a command to the usage line means changing it
// here too.
constexpr const char* kUsage =
    "usage: ferrydock <service|run|install|reinstall|uninstall|status|probe|stop|start|release> --brand <id> [...]\n";
// Whether this counts as a user is decided by Machine::user_account, not by a lookup on the
// computer running the tests.
const std::string kUserSid = "S-1-5-21-1004336348-1177238915-682003330-1001";
const std::string kClient = "C:\\Program Files\\Tolvane\\tolvane_windows.exe";

// Records the commands it is given; answers with `code`, printing `err_text`.
class RecordingRunner final : public CommandRunner {
public:
    // Holds copies, so the commands can still be examined after run_cli has returned.
    std::vector<CheckedCommand> runs;
    int code = 0;
    std::string err_text;
    int run(const CheckedCommand& command, std::ostream&, std::ostream& err) override {
        runs.push_back(command);
        err << err_text;
        return code;
    }
};

// The defaults describe a machine on which the valid command lines pass, and a test changes just
// what it is about. Some tests initialize by position, so the order of the fields matters:
// {"C:\\ProgramData", false} sets the variable and the account answer and leaves the rest at their
// defaults.
struct Machine {
    std::optional<std::string> program_data = "C:\\ProgramData";
    bool user_account = true;
    std::optional<std::filesystem::path> executable = std::filesystem::path("C:\\Downloads\\ferrydock.exe");
    std::optional<std::string> known_program_data = "C:\\ProgramData";  // the known folder
};

// What one call of run_cli left behind; `runs` is empty when the line was refused before reaching
// the runner.
struct Result {
    int code = 0;
    std::string out, err;
    std::vector<CheckedCommand> runs;
};

// The runner is taken by value, so a test's own runner stays unchanged and its recording must be
// read from the Result. The lambdas capture `machine` by reference, which holds because run_cli
// finishes before this function returns.
Result run(const std::vector<std::string>& arguments, const Machine& machine = {}, RecordingRunner runner = {}) {
    std::ostringstream out, err;
    // The known folder passes through the helper's own program_data_dir_from instead of being
    // returned raw, so the cases with a missing or relative folder exercise that function as well.
    const CliMachine cli{machine.program_data,
                         [&] { return helper::program_data_dir_from(machine.known_program_data); },
                         [&](std::string_view) { return machine.user_account; }, [&] { return machine.executable; }};
    const int code = run_cli(arguments, cli, runner, out, err);
    return {code, out.str(), err.str(), runner.runs};
}

// One command line that must exit with kExitUsage. An empty `err` is a real expectation: the line
// is refused without a word.
struct RefusedCase {
    const char* name;
    std::vector<std::string> arguments;
    Machine machine;
    std::string err;  // what standard error shows; nothing on standard output
};

// Complete, valid lines shared by several tests. A refusal of one of them therefore comes from the
// machine it is run on, not from its options.
const std::vector<std::string> kInstall = {"install",  "--brand",      "a",       "--user-sid", kUserSid,
                                            "--client-exe", kClient, "--core-dir", "C:\\core"};
const std::vector<std::string> kReinstall = {"reinstall", "--brand",      "a",       "--user-sid", kUserSid,
                                              "--client-exe", kClient, "--core-dir", "C:\\core"};
const std::vector<std::string> kUninstall = {"uninstall", "--brand", "a"};

// The cases fall into three groups by what they print. Lines that do not parse show the usage
// text; a missing or relative ProgramData shows its own message; values that parse but fail a
// later check, such as a brand in upper case, a relative client or a SID that is not a user's,
// show nothing. The hold of 18446744073709551616 is 2^64, one more than 64 bits can carry, and
// must be refused rather than wrap to 0.
TEST(RunCli, RefusesUnusableCommandLinesWithExitTwoWithoutRunningAnything) {
    // Only the first field is given, so the known folder stays valid; "status" is refused because
    // it depends on the variable.
    const Machine no_program_data{std::nullopt};
    const Machine relative_program_data{"ProgramData"};
    // Makes the lookup answer "not a user" for the very SID that other cases accept, so the
    // refusal can come only from the lookup.
    const Machine group_account{"C:\\ProgramData", false};
    const Machine no_executable{"C:\\ProgramData", true, std::nullopt};
    // The variable is fine, the known folder is not there or not absolute.
    Machine no_known_folder;
    // Only the elevated commands are run on this machine, since they are the ones that depend on
    // the known folder.
    no_known_folder.known_program_data = std::nullopt;
    Machine relative_known_folder;
    relative_known_folder.known_program_data = "ProgramData";
    const std::vector<RefusedCase> cases = {
        {"no arguments", {}, {}, kUsage},
        {"an option without a command", {"--brand", "tolvane"}, {}, kUsage},
        {"status without a brand", {"status"}, {}, kUsage},
        {"brand without its value", {"status", "--brand"}, {}, kUsage},
        {"brand twice", {"status", "--brand", "a", "--brand", "a"}, {}, kUsage},
        {"probe with a hold", {"probe", "--brand", "a", "--hold-seconds", "1"}, {}, kUsage},
        {"start with a user sid", {"start", "--brand", "a", "--profile", "p.yaml", "--user-sid", kUserSid}, {}, kUsage},
        {"an unknown command", {"restart", "--brand", "a"}, {}, kUsage},
        {"an unknown option", {"status", "--brand", "a", "--verbose", "1"}, {}, kUsage},
        {"a negative hold", {"start", "--brand", "a", "--profile", "p", "--hold-seconds", "-1"}, {}, kUsage},
        {"a hold with a unit", {"start", "--brand", "a", "--profile", "p", "--hold-seconds", "5s"}, {}, kUsage},
        {"a hold above 64 bits",
         {"start", "--brand", "a", "--profile", "p", "--hold-seconds", "18446744073709551616"}, {}, kUsage},
        {"ProgramData unset", {"status", "--brand", "a"}, no_program_data, "ProgramData is not available\n"},
        {"ProgramData relative", {"probe", "--brand", "a"}, relative_program_data, "ProgramData is not available\n"},
        {"a brand beginning with '-'", {"status", "--brand", "-tolvane"}, {}, ""},
        {"a brand with an upper-case letter", {"status", "--brand", "Tolvane"}, {}, ""},
        {"install with a relative client", {"install", "--brand", "a", "--user-sid", kUserSid, "--client-exe",
                                            "tolvane_windows.exe", "--core-dir", "C:\\core"}, {}, ""},
        {"run with a group's SID", {"run", "--brand", "a", "--user-sid", "S-1-5-32-544", "--client-exe", kClient},
         {}, ""},
        {"run with a SID the lookup does not call a user",
         {"run", "--brand", "a", "--user-sid", kUserSid, "--client-exe", kClient}, group_account, ""},
        {"install with a SID the lookup does not call a user",
         {"install", "--brand", "a", "--user-sid", kUserSid, "--client-exe", kClient, "--core-dir", "C:\\core"},
         group_account, ""},
        {"install without the running executable's path",
         {"install", "--brand", "a", "--user-sid", kUserSid, "--client-exe", kClient, "--core-dir", "C:\\core"},
         no_executable, ""},
        {"reinstall without the running executable's path", kReinstall, no_executable, ""},
        {"reinstall with a relative client",
         {"reinstall", "--brand", "a", "--user-sid", kUserSid, "--client-exe", "tolvane_windows.exe", "--core-dir",
          "C:\\core"},
         {}, ""},
        {"uninstall with a brand beginning with '-'", {"uninstall", "--brand", "-a"}, {}, ""},
        {"uninstall with a user sid", {"uninstall", "--brand", "a", "--user-sid", kUserSid}, {}, kUsage},
        {"install without a core folder",
         {"install", "--brand", "a", "--user-sid", kUserSid, "--client-exe", kClient}, {}, kUsage},
        {"install without the known folder", kInstall, no_known_folder, "ProgramData is not available\n"},
        {"reinstall without the known folder", kReinstall, no_known_folder, "ProgramData is not available\n"},
        {"uninstall without the known folder", kUninstall, no_known_folder, "ProgramData is not available\n"},
        {"uninstall with a relative known folder", kUninstall, relative_known_folder,
         "ProgramData is not available\n"},
    };
    for (const RefusedCase& c : cases) {
        // Adds the case's name to each failure message in this pass; without it the loop would not
        // show which line failed.
        SCOPED_TRACE(c.name);
        const Result result = run(c.arguments, c.machine);
        EXPECT_EQ(result.code, kExitUsage);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        // The exit code alone would not prove a refusal, because a runner could return the same
        // number. The empty recording shows that nothing was started.
        EXPECT_TRUE(result.runs.empty());
    }
}

// One command line and the exact command it must become. The comparison covers the command's own
// values; identity and configuration have tests of their own.
struct AcceptedCase {
    const char* name;
    std::vector<std::string> arguments;
    helper::Command command;
};

// Two cases mark the edges of the hold: "+5" is read as 5, and 18446744073709551615, which is 2^64
// - 1, is the largest value accepted. The latter also puts the hold before the profile, so the
// options may come in either order. Commands given without a hold are covered by the refusals and
// the shorter commands.
TEST(RunCli, HandsCheckedCommandsToTheRunner) {
    const std::vector<AcceptedCase> cases = {
        {"service", {"service", "--brand", "tolvane"}, commands::Service{"tolvane"}},
        {"status", {"status", "--brand", "tolvane"}, commands::Status{"tolvane"}},
        {"release", {"release", "--brand", "tolvane"}, commands::Release{"tolvane"}},
        {"a hold with '+'", {"start", "--brand", "a", "--profile", "p.yaml", "--hold-seconds", "+5"},
         commands::Start{"a", "p.yaml", 5}},
        {"the largest hold", {"start", "--brand", "a", "--hold-seconds", "18446744073709551615", "--profile", "p"},
         commands::Start{"a", "p", 18446744073709551615ull}},
        {"run", {"run", "--brand", "a", "--user-sid", kUserSid, "--client-exe", kClient},
         commands::Run{"a", kUserSid, kClient}},
        {"install", kInstall, commands::Install{"a", kUserSid, kClient, "C:\\core"}},
        {"reinstall", kReinstall, commands::Reinstall{"a", kUserSid, kClient, "C:\\core"}},
        {"uninstall", kUninstall, commands::Uninstall{"a"}},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = run(c.arguments);
        EXPECT_EQ(result.code, kExitOk);
        EXPECT_EQ(result.err, "");
        // An ASSERT, because the next line indexes the first recording and an empty vector must
        // end the test before that.
        ASSERT_EQ(result.runs.size(), 1u);
        EXPECT_EQ(result.runs[0].command, c.command);
    }
}

// The brand "tolvane" gives the service name "tolvane-ferrydock", and the pipe name is the same
// text behind the pipe prefix. Both are written out here because a client has to arrive at the
// same names. A probe carries no configuration.
TEST(RunCli, DerivesTheIdentityFromTheBrandAndProgramData) {
    const Result result = run({"probe", "--brand", "tolvane"});
    ASSERT_EQ(result.runs.size(), 1u);
    const helper::HelperIdentity& identity = result.runs[0].identity;
    EXPECT_EQ(identity.service_name, "tolvane-ferrydock");
    EXPECT_EQ(identity.pipe_name, "\\\\.\\pipe\\tolvane-ferrydock");
    EXPECT_FALSE(result.runs[0].config.has_value());
}

// The elevated commands place their folders under the known folder, wherever
// the variable of the user who started them points, and the service finds
// them there; the others follow the variable, as the client that talks to
// them does.
TEST(RunCli, TakesTheInstallFolderOfElevatedCommandsFromTheKnownFolderOnly) {
    // The variable points into a user's folder while the known folder keeps its default, so the
    // resulting install folder shows which of the two was used.
    Machine planted;
    planted.program_data = "C:\\Users\\me\\planted";
    Machine no_variable;
    // With no variable at all, a command that still succeeds cannot have depended on it.
    no_variable.program_data = std::nullopt;
    // The expected folders come from the same from_brand function that derives the identity, so
    // this test is about the choice of root and does not fix the layout below it.
    const auto known = helper::HelperIdentity::from_brand("a", "C:\\ProgramData").value().install_dir;
    const auto variable = helper::HelperIdentity::from_brand("a", "C:\\Users\\me\\planted").value().install_dir;
    // `install_dir` is either `known` or `variable` from above; the two differ because their roots
    // do.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        Machine machine;
        std::filesystem::path install_dir;
    };
    // "service" belongs with the elevated commands: were it to follow the variable, it would look
    // for its files somewhere other than where "install" put them. "status" and "run" show the
    // opposite choice on the same planted machine.
    const std::vector<Case> cases = {
        {"install", kInstall, planted, known},
        {"reinstall", kReinstall, planted, known},
        {"uninstall", kUninstall, planted, known},
        {"install without the variable", kInstall, no_variable, known},
        {"uninstall without the variable", kUninstall, no_variable, known},
        {"service", {"service", "--brand", "a"}, planted, known},
        {"service without the variable", {"service", "--brand", "a"}, no_variable, known},
        {"status", {"status", "--brand", "a"}, planted, variable},
        {"run", {"run", "--brand", "a", "--user-sid", kUserSid, "--client-exe", kClient}, planted, variable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = run(c.arguments, c.machine);
        EXPECT_EQ(result.code, kExitOk);
        EXPECT_EQ(result.err, "");
        ASSERT_EQ(result.runs.size(), 1u);
        // A wrong root would still exit with 0, so only this comparison tells the two folders
        // apart.
        EXPECT_EQ(result.runs[0].identity.install_dir, c.install_dir);
    }
}

// Three outcomes: "run" gets a configuration but no executable, "install" and "reinstall" get
// both, and "uninstall" gets neither. The runner dereferences the configuration for "run" without
// a check, so its presence is a promise run_cli has to keep.
TEST(RunCli, GivesTheConfigurationAndExecutableToTheCommandsThatInstallOrServe) {
    const Result serve = run({"run", "--brand", "a", "--user-sid", kUserSid, "--client-exe", kClient});
    ASSERT_EQ(serve.runs.size(), 1u);
    // Stops the test before the next line would read a configuration that is not there.
    ASSERT_TRUE(serve.runs[0].config.has_value());
    EXPECT_EQ(serve.runs[0].config->user_sid(), kUserSid);
    EXPECT_FALSE(serve.runs[0].executable.has_value());

    for (const auto& arguments : {kInstall, kReinstall}) {
        SCOPED_TRACE(arguments[0]);
        const Result install = run(arguments);
        ASSERT_EQ(install.runs.size(), 1u);
        ASSERT_TRUE(install.runs[0].config.has_value());
        EXPECT_EQ(install.runs[0].config->user_sid(), kUserSid);
        // The path is the one the fake machine reports as the running executable, not an option
        // from the command line.
        EXPECT_EQ(install.runs[0].executable, std::filesystem::path("C:\\Downloads\\ferrydock.exe"));
    }

    // "uninstall" takes only a brand on its command line, so there is no SID or client from which
    // a configuration could be made.
    const Result uninstall = run(kUninstall);
    ASSERT_EQ(uninstall.runs.size(), 1u);
    EXPECT_FALSE(uninstall.runs[0].config.has_value());
    EXPECT_FALSE(uninstall.runs[0].executable.has_value());
}

// A refused installation is the runner's to print; its exit code is the program's.
TEST(RunCli, AnswersWithWhatTheRunnerOfAnElevatedCommandAnswers) {
    // The same refusal is given to all three commands, so special treatment of one of them would
    // show up.
    for (const auto& arguments : {kInstall, kReinstall, kUninstall}) {
        SCOPED_TRACE(arguments[0]);
        // A runner that fails after being called, in contrast to the refusals above, which never
        // reach it. kExitFailed differs from kExitUsage, so the two kinds stay distinguishable to
        // the caller.
        RecordingRunner refusing;
        refusing.code = kExitFailed;
        refusing.err_text = "installation failed at: payload\n";
        const Result result = run(arguments, {}, refusing);
        EXPECT_EQ(result.code, kExitFailed);
        EXPECT_EQ(result.out, "");
        // An exact match: run_cli must add no message of its own to what the runner printed.
        EXPECT_EQ(result.err, "installation failed at: payload\n");
        EXPECT_EQ(result.runs.size(), 1u);
    }
}

}  // namespace
}  // namespace cli_test_cases
}  // namespace ferrydock
