// The core process against the stand-in core: a real child with the core's
// command line, log lines, configuration test and controller.
#include <gtest/gtest.h>

#include "core_process_test_support.hpp"
#include "corvent/base/json.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/mihomo/config_check.hpp"
#include "corvent/mihomo/core_process.hpp"
#include "corvent/testing/temp_dir.hpp"

namespace corvent::mihomo {
namespace {

using corvent::mihomo::testing::accepts_connections;
using corvent::mihomo::testing::free_loopback_port;
using corvent::mihomo::testing::gone_within;
using corvent::mihomo::testing::still_alive_after;
using corvent::testing::read_text;
using corvent::testing::TempDir;
using namespace std::chrono_literals;

// The argument list the stand-in logs at start-up, from its first log line.
std::optional<std::vector<std::string>> logged_arguments(const std::string& log) {
    // The logged value is a JSON array that was escaped once more for the log line, so the
    // escaping is undone first and the JSON is parsed afterwards.
    const auto start = log.find("argv=");
    // If "argv=" was not found, start is npos and this search fails as well, so the test below
    // covers both cases.
    const auto end = log.find(" SAFE_PATHS=", start);
    if (start == std::string::npos || end == std::string::npos) return std::nullopt;
    // The 5 is the length of "argv=".
    std::string escaped = log.substr(start + 5, end - start - 5);
    std::string json_text;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        // Drops one backslash and keeps the character after it: \"C:\\\\x\" in the log becomes
        // "C:\\x", which JSON then reads as C:\x. A lone backslash at the very end is kept.
        if (escaped[i] == '\\' && i + 1 < escaped.size()) ++i;  // undo the log's quoting
        json_text += escaped[i];
    }
    auto parsed = json::parse_strict(json_text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    return parsed->get<std::vector<std::string>>();
}

// Starts a real child process, so command-line quoting, ports, log and exit code pass through the
// operating system and not through the fake launcher.
class StandinCoreTest : public ::testing::Test {
protected:
    StandinCoreTest() {
        // A copy in a folder whose name needs quoting.
        std::filesystem::create_directories(dir / "core bin");
        std::filesystem::copy_file(std::filesystem::absolute(CORVENT_STANDIN_CORE), executable);
    }

    // Names the same ports that make_core hands to CoreProcess; if the two differed, launch would
    // probe ports the core does not open. The extra text follows as top-level YAML, so it has to
    // begin at column 0 and end its own lines.
    std::string profile(std::string_view extra = {}) const {
        return "mixed-port: " + std::to_string(mixed_port) + "\nexternal-controller: 127.0.0.1:" +
               std::to_string(controller_port) + "\nsecret: s3cret\n" + std::string(extra);
    }

    // The default secret matches the one in profile(). The long default limit leaves room for a
    // slow machine; tests that expect a time-out pass a short one.
    std::unique_ptr<CoreProcess> make_core(std::string secret = "s3cret", std::chrono::milliseconds timeout = 60s) {
        return std::make_unique<CoreProcess>(spec, std::move(secret), timeout, mixed_port, controller_port);
    }

    TempDir dir;
    // This has to come after dir and before spec, because member initializers run in order of
    // declaration.
    std::filesystem::path executable = dir / "core bin" / std::filesystem::path(CORVENT_STANDIN_CORE).filename();
    // A trailing separator must survive the quoting as well.
    CoreLaunchSpec spec{executable, dir / "run dir" / ""};
    std::uint16_t mixed_port = free_loopback_port();
    std::uint16_t controller_port = free_loopback_port();
};

// The argument list is read back from what the child says it received, which proves that the space
// in "core bin" and the trailing separator of "run dir" survive the trip.
TEST_F(StandinCoreTest, StartsTheCoreWithItsCommandLineAndStopsIt) {
    spec.environment = {{"SAFE_PATHS", utf::path_to_utf8(spec.work_dir)}};
    auto core = make_core();
    auto pid = core->launch(profile());
    ASSERT_TRUE(pid) << pid.error().display();
    EXPECT_TRUE(core->is_running());
    EXPECT_TRUE(accepts_connections(mixed_port));

    const std::string log = read_text(spec.work_dir / "runtime.log");
    EXPECT_EQ(logged_arguments(log),
              (std::vector<std::string>{utf::path_to_utf8(executable), "-d", utf::path_to_utf8(spec.work_dir), "-f", utf::path_to_utf8(spec.profile_path)}))
        << log;
    EXPECT_NE(log.find("SAFE_PATHS=set"), std::string::npos);

    ASSERT_TRUE(core->stop());
    EXPECT_FALSE(core->is_running());
    EXPECT_FALSE(still_alive_after(*pid, 30s));
    // The first stop forgets the child, so a second one has nothing left to act on.
    EXPECT_EQ(core->stop().error().kind, CoreError::Kind::NotRunning);
}

TEST_F(StandinCoreTest, WaitsForACoreThatOpensItsPortsLate) {
    auto core = make_core();
    // The ports open after 400 ms, so early probes fail; launch must keep trying and not give up
    // at the first refusal.
    auto pid = core->launch(profile("x-standin: {start-delay-ms: 400}\n"));
    ASSERT_TRUE(pid) << pid.error().display();
    EXPECT_TRUE(core->is_running());
}

// The core runs and listens, but its controller does not accept the secret, so open ports alone
// must not count as ready. The limit of 1500 ms is spent in full before launch stops the core.
TEST_F(StandinCoreTest, AWrongSecretIsNeverReadyAndLeavesNoCore) {
    auto core = make_core("not the secret", 1500ms);
    EXPECT_EQ(core->launch(profile()).error().kind, CoreError::Kind::ReadinessTimeout);
    EXPECT_FALSE(core->is_running());
    // The stopped core no longer holds its ports.
    EXPECT_FALSE(accepts_connections(mixed_port));
    // The core logged no error of its own, which leaves the secret as the cause of the time-out.
    EXPECT_EQ(read_text(spec.work_dir / "runtime.log").find("level=error"), std::string::npos);
}

TEST_F(StandinCoreTest, ACoreExitingDuringStartUpWithAnAcceptedProfileKeepsItsExitCode) {
    auto core = make_core();
    // Without a controller the core cannot become ready before it exits at 200 ms. The
    // configuration check then finds nothing wrong with the profile, so the exit code is what
    // launch reports.
    const auto error = core->launch(profile("x-standin: {no-controller: true, exit-after-ms: 200, exit-code: 1}\n"));
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().display(), "Mihomo exited during startup with code Some(1)");
    EXPECT_FALSE(core->is_running());
}

// Proxies are counted from 0: a, b and c are 0, 1 and 2, and d, which lacks its server, is the
// proxy 3 named in the error.
TEST_F(StandinCoreTest, ARejectedProfileNamesTheProxyAtFault) {
    auto core = make_core();
    const auto error = core->launch(profile(
        "proxies:\n"
        "  - {name: a, type: http, server: 127.0.0.1, port: 1}\n"
        "  - {name: b, type: http, server: 127.0.0.1, port: 1}\n"
        "  - {name: c, type: http, server: 127.0.0.1, port: 1}\n"
        "  - {name: d, type: http, port: 1}\n"));
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().display(), "invalid Mihomo profile: the Mihomo core rejected this profile (proxy 3)");
    // The check that explains the failure works in the same folder as the core, and has to remove
    // its own two files while leaving runtime.log alone.
    EXPECT_TRUE(gone_within(spec.work_dir / "config.check.yaml", 30s));
    EXPECT_TRUE(gone_within(spec.work_dir / "config.check.log", 30s));
    // The failed start's own output stays in the log.
    EXPECT_NE(read_text(spec.work_dir / "runtime.log").find("level=fatal"), std::string::npos);
}

// Calls the check directly, without a CoreProcess. The second run hangs on purpose and is cut off
// after 500 ms, and its files have to disappear just as they do after a normal end.
TEST_F(StandinCoreTest, TheConfigurationCheckAnswersOnItsOwn) {
    struct Run {
        std::string profile;
        std::chrono::milliseconds limit;
        ConfigCheckOutcome outcome;
    };
    const Run runs[] = {
        {profile(), kConfigCheckTimeLimit, ConfigCheckOutcome::accepted()},
        {profile("x-standin: {check-hang: true}\n"), 500ms, ConfigCheckOutcome::inconclusive("config check timed out")},
    };
    for (const auto& run : runs) {
        EXPECT_EQ(check_profile_with_core(executable, spec.work_dir, run.profile, system_process_launcher(), run.limit),
                  run.outcome);
        EXPECT_TRUE(gone_within(spec.work_dir / "config.check.yaml", 30s));
        EXPECT_TRUE(gone_within(spec.work_dir / "config.check.log", 30s));
    }
}

TEST_F(StandinCoreTest, DroppingTheCoreProcessEndsTheCore) {
    auto core = make_core();
    auto pid = core->launch(profile());
    ASSERT_TRUE(pid) << pid.error().display();
    // No stop() comes first: destroying the object has to be enough to end the real process.
    core.reset();
    EXPECT_FALSE(still_alive_after(*pid, 30s));
}

}  // namespace
}  // namespace corvent::mihomo
