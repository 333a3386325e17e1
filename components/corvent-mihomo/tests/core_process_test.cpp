// Launch, readiness and stop of the core process over an in-memory launcher,
// with real loopback ports standing in for the core's listeners.
#include <gtest/gtest.h>

#include <asio.hpp>

#include "controller_fake_server.hpp"
#include "core_process_fake_launcher.hpp"
#include "core_process_test_support.hpp"
#include "corvent/mihomo/core_process.hpp"
#include "corvent/mihomo/core_readiness.hpp"
#include "corvent/testing/temp_dir.hpp"

namespace corvent::mihomo {
namespace {

using corvent::mihomo::testing::FakeChildState;
using corvent::mihomo::testing::FakeControllerServer;
using corvent::mihomo::testing::FakeLauncher;
using corvent::mihomo::testing::ScriptedReply;
using corvent::testing::read_text;
using corvent::testing::TempDir;
using corvent::testing::write_text;
using namespace std::chrono_literals;

// A loopback port that accepts connections (the listen backlog answers them).
class ListeningPort {
public:
    // Port 0 lets the system choose a free port. The constructor binds and listens, so connections
    // succeed although the io_context is not run.
    ListeningPort() : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {}
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    // Declared before acceptor_, which is built on it and has to be destroyed first.
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
};

std::uint16_t closed_port() { return corvent::mihomo::testing::free_loopback_port(); }

ScriptedReply answer(std::string raw) { return {std::move(raw), false, true}; }

// The mixed port has to accept a connection and the controller has to answer with a 200 status
// line. The answers are raw bytes, so a case can be cut short or not be HTTP at all.
TEST(CorePortsReady, NeedsBothPortsAndA200VersionAnswer) {
    ListeningPort mixed;
    struct Case {
        const char* name;
        std::string reply;
        bool ready;
    };
    // The decision rests on the first twelve bytes: "HTTP/1.1 200" has exactly twelve and passes
    // with no line end, while "HTTP/1.1 20" has eleven and fails. The HTTP/1.0 row shows that the
    // minor version does not matter.
    const Case cases[] = {
        {"ok 1.1", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", true},
        {"ok 1.0", "HTTP/1.0 200 OK\r\n\r\n", true},
        {"exactly twelve bytes", "HTTP/1.1 200", true},
        {"wrong secret", "HTTP/1.1 401 Unauthorized\r\n\r\n", false},
        {"shorter than twelve bytes", "HTTP/1.1 20", false},
        {"not http", "SSH-2.0-OpenSSH_9.2\r\n", false},
    };
    for (const auto& c : cases) {
        // A new server for each case, so an answer or connection from one case cannot reach the
        // next.
        FakeControllerServer controller([&](const auto&) { return answer(c.reply); });
        EXPECT_EQ(core_ports_ready(mixed.port(), controller.port(), "s3cret"), c.ready) << c.name;
    }
}

TEST(CorePortsReady, SendsTheVersionRequestWithTheSecret) {
    ListeningPort mixed;
    FakeControllerServer controller([](const auto&) { return answer("HTTP/1.1 200 OK\r\n\r\n"); });
    ASSERT_TRUE(core_ports_ready(mixed.port(), controller.port(), "s3cret"));
    const auto requests = controller.requests();
    // One probe makes one request; repeating it is left to launch.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/version");
    EXPECT_EQ(requests[0].headers.at("host"), "127.0.0.1:" + std::to_string(controller.port()));
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer s3cret");
    EXPECT_EQ(requests[0].headers.at("connection"), "close");
}

TEST(CorePortsReady, ClosedPortsAreNotReady) {
    ListeningPort mixed;
    FakeControllerServer controller([](const auto&) { return answer("HTTP/1.1 200 OK\r\n\r\n"); });
    // The controller would answer 200 here, so the closed mixed port alone makes the result false.
    EXPECT_FALSE(core_ports_ready(closed_port(), controller.port(), "s"));
    EXPECT_FALSE(core_ports_ready(mixed.port(), closed_port(), "s"));
    // The mixed port is tried first, and when it is closed the controller is not contacted at all.
    // The second call used another port for the controller, so it cannot add to this count.
    EXPECT_EQ(controller.accepted_connections(), 0u);
}

// Combines a fake child process with real sockets: launcher decides whether the core lives, while
// mixed and controller decide whether it looks ready. By default both ports answer well, so a test
// has to break just the one thing it is about.
class CoreProcessTest : public ::testing::Test {
protected:
    CoreProcessTest() {
        write_text(dir / "mihomo.exe", "");
        spec.environment = {{"SAFE_PATHS", (dir / "run" / "core").string()}};
    }

    // Readiness is judged on the ports passed here, not on those written in the profile, which is
    // why tests can launch with a text as short as "p".
    std::unique_ptr<CoreProcess> make_core(std::uint16_t mixed_port, std::chrono::milliseconds timeout = 30s) {
        return std::make_unique<CoreProcess>(spec, "s3cret", timeout, mixed_port, controller.port(), launcher);
    }

    // The configuration test run: writes `log` and exits with `code`.
    void script_check(std::string log, int code) {
        // Serves both starts of a failed launch. The core's own run begins with -d and the check's
        // with -t, so the first argument tells them apart, and the log is written for the check
        // alone.
        launcher.on_start = [log, code](const ProcessStart& start) {
            auto state = std::make_shared<FakeChildState>();
            if (start.arguments.front() == "-t") {
                write_text(start.output_path, log);
            }
            state->exit = {true, code};  // the core itself dies at once too
            return std::expected<std::shared_ptr<FakeChildState>, OsError>(state);
        };
    }

    TempDir dir;
    CoreLaunchSpec spec{dir / "mihomo.exe", dir / "run" / "core"};
    FakeLauncher launcher;
    ListeningPort mixed;
    // Declared before controller, whose handler reads it for each answer; a test can therefore
    // change the status while the server is running.
    int version_status = 200;
    FakeControllerServer controller{[this](const auto&) {
        return answer("HTTP/1.1 " + std::to_string(version_status) + " X\r\nContent-Length: 0\r\n\r\n");
    }};
};

// The profile has to be in place under its final name, with no temporary file beside it, and the
// start request has to carry the folder, log and environment from the spec.
TEST_F(CoreProcessTest, LaunchWritesTheProfileAndStartsTheCoreInsideAJob) {
    auto core = make_core(mixed.port());
    auto pid = core->launch("mixed-port: 7890\n");
    ASSERT_TRUE(pid) << pid.error().display();

    ASSERT_EQ(launcher.starts.size(), 1u);
    const auto& start = launcher.starts[0];
    // The returned pid is the one the launcher gave to the child.
    EXPECT_EQ(*pid, launcher.children[0]->pid);
    EXPECT_EQ(start.executable, spec.executable);
    EXPECT_EQ(start.arguments, (std::vector<std::string>{"-d", spec.work_dir.string(), "-f",
                                                         (spec.work_dir / "config.yaml").string()}));
    EXPECT_EQ(start.working_dir, spec.work_dir);
    EXPECT_EQ(start.output_path, spec.work_dir / "runtime.log");
    // Appending keeps the output of earlier runs, unlike the configuration check, which truncates
    // its log.
    EXPECT_EQ(start.output_mode, OutputMode::Append);
    // Ties the core's life to its handle, so dropping the handle ends the process; the
    // configuration check is started without this.
    EXPECT_TRUE(start.kill_on_close);
    EXPECT_EQ(start.environment, spec.environment);
    EXPECT_EQ(read_text(spec.work_dir / "config.yaml"), "mixed-port: 7890\n");
    EXPECT_FALSE(std::filesystem::exists(spec.work_dir / "config.yaml.tmp"));
    EXPECT_TRUE(core->is_running());
}

// A stop is one terminate with exit code 0, one wait, and then the release of the child. Since the
// child is forgotten, the second stop reports that nothing is running.
TEST_F(CoreProcessTest, StopEndsTheJobAndForgetsTheCore) {
    auto core = make_core(mixed.port());
    ASSERT_TRUE(core->launch("p"));
    // This copy of the pointer keeps the state readable after CoreProcess has destroyed its
    // FakeChild.
    const auto child = launcher.children[0];

    ASSERT_TRUE(core->stop());
    EXPECT_EQ(child->terminations, std::vector<std::uint32_t>{0});
    EXPECT_EQ(child->waits, 1);
    EXPECT_TRUE(child->dropped);
    EXPECT_FALSE(core->is_running());
    EXPECT_EQ(core->stop().error().display(), "Mihomo is not running");
}

// The core is already dead, but CoreProcess still holds its child. The stop therefore succeeds and
// releases it, and must not terminate a process that has ended.
TEST_F(CoreProcessTest, StopOfACoreThatAlreadyExitedSucceedsWithoutKilling) {
    auto core = make_core(mixed.port());
    ASSERT_TRUE(core->launch("p"));
    const auto child = launcher.children[0];
    child->exit = {true, 0};
    EXPECT_FALSE(core->is_running());

    ASSERT_TRUE(core->stop());
    EXPECT_TRUE(child->terminations.empty());
    EXPECT_TRUE(child->dropped);
}

// A failed stop still lets go of the child. Were it kept, the second launch below would be refused
// as already running.
TEST_F(CoreProcessTest, StopFailuresCarryTheSystemsError) {
    auto core = make_core(mixed.port());
    ASSERT_TRUE(core->launch("p"));
    launcher.children[0]->terminate_fails = true;
    EXPECT_EQ(core->stop().error().display(), "unable to stop Mihomo: Access is denied. (os error 5)");
    EXPECT_TRUE(launcher.children[0]->dropped);

    ASSERT_TRUE(core->launch("p"));
    // Stop reads the status before it does anything else, so an unreadable status surfaces as its
    // error.
    launcher.children[1]->status_fails = true;
    EXPECT_EQ(core->stop().error().display(), "unable to stop Mihomo: The handle is invalid. (os error 6)");
    // An unreadable child that was still held would count as running, so false here shows that it
    // was released.
    EXPECT_FALSE(core->is_running());
}

// The refusal has to come before anything is written or started: config.yaml must still hold
// "first", the profile the live core was started with.
TEST_F(CoreProcessTest, ALiveCoreRefusesASecondLaunchAndKeepsItsProfile) {
    auto core = make_core(mixed.port());
    ASSERT_TRUE(core->launch("first"));
    EXPECT_EQ(core->launch("second").error().display(), "Mihomo is already running");
    EXPECT_EQ(launcher.starts.size(), 1u);
    EXPECT_EQ(read_text(spec.work_dir / "config.yaml"), "first");

    // A core whose state cannot be read counts as alive.
    launcher.children[0]->status_fails = true;
    EXPECT_TRUE(core->is_running());
    EXPECT_EQ(core->launch("second").error().kind, CoreError::Kind::AlreadyRunning);
}

// No stop is needed in between. The launch notices that the old child has exited, releases it
// without a terminate call and carries on with the new profile.
TEST_F(CoreProcessTest, ALaunchAfterTheCoreExitedReplacesIt) {
    auto core = make_core(mixed.port());
    ASSERT_TRUE(core->launch("first"));
    const auto old_child = launcher.children[0];
    old_child->exit = {true, 2};

    ASSERT_TRUE(core->launch("second"));
    EXPECT_TRUE(old_child->dropped);
    EXPECT_TRUE(old_child->terminations.empty());
    // Makes sure that releasing the old child did not take the new one with it.
    EXPECT_FALSE(launcher.children[1]->dropped);
    EXPECT_EQ(read_text(spec.work_dir / "config.yaml"), "second");
}

TEST_F(CoreProcessTest, AMissingExecutableStartsNothing) {
    // The second path is an existing folder, so being there is not enough; it has to be a file.
    for (const auto& executable : {dir / "absent.exe", dir.path()}) {
        CoreProcess core(CoreLaunchSpec(executable, dir / "work"), "s", 1s, mixed.port(), controller.port(),
                         launcher);
        EXPECT_EQ(core.launch("p").error().display(), "Mihomo executable is missing");
    }
    EXPECT_TRUE(launcher.starts.empty());
    // The executable is checked before the runtime is prepared, so a failed launch leaves no work
    // folder behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "work"));
}

TEST_F(CoreProcessTest, AnUnwritableWorkFolderFailsThePreparation) {
    // A file in place of the parent folder makes creating the work folder fail with a real system
    // error.
    write_text(dir / "blocked", "a file where the folder should be");
    CoreProcess core(CoreLaunchSpec(dir / "mihomo.exe", dir / "blocked" / "core"), "s", 1s, mixed.port(),
                     controller.port(), launcher);
    const auto error = core.launch("p").error();
    EXPECT_EQ(error.kind, CoreError::Kind::PrepareFailed);
    // The middle of the text comes from the system and can differ between machines, so just the
    // fixed start and the code at the end are compared.
    EXPECT_TRUE(error.display().starts_with("unable to prepare Mihomo runtime: ")) << error.display();
    EXPECT_TRUE(error.display().ends_with(" (os error " + std::to_string(error.os_error.code) + ")"));
    // A zero would mean that the system's error was lost on the way.
    EXPECT_NE(error.os_error.code, 0u);
    EXPECT_TRUE(launcher.starts.empty());
}

// No child came into being, so there is nothing to stop or to explain: the launcher's message and
// code are passed on as they are.
TEST_F(CoreProcessTest, AFailedStartIsALaunchFailure) {
    launcher.on_start = [](const ProcessStart&) {
        return std::expected<std::shared_ptr<FakeChildState>, OsError>(std::unexpected(OsError{193, "bad image"}));
    };
    auto core = make_core(mixed.port());
    EXPECT_EQ(core->launch("p").error().display(), "unable to launch Mihomo: bad image (os error 193)");
    EXPECT_FALSE(core->is_running());
}

// Whatever the ports do, launch gives up at the readiness limit: each attempt
// has its own connect and read limits, so a controller that accepts and then
// stays silent cannot hold an attempt, and launch ends at most one attempt
// after the limit.
TEST_F(CoreProcessTest, ACoreThatNeverAnswersTimesOutAndIsStopped) {
    ListeningPort silent_controller;  // accepts connections, never reads or answers
    // Each row blocks readiness at a different stage: the mixed port refuses the connection, the
    // controller answers with 401, or the controller accepts and sends nothing.
    const struct {
        const char* name;
        std::uint16_t mixed_port;
        std::uint16_t controller_port;
        int status;
    } cases[] = {
        {"nothing listens", closed_port(), controller.port(), 200},
        {"wrong secret", mixed.port(), controller.port(), 401},
        {"controller accepts and stays silent", mixed.port(), silent_controller.port(), 200},
    };
    constexpr auto kReadinessLimit = 300ms;
    // Leaves room for an attempt that began just before the limit. Together with the 300 ms limit,
    // a launch may take up to 3.3 s here.
    constexpr auto kOneAttemptAndSlack = 3s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first two rows share the fixture's controller, so its status has to be set before
        // the launch starts to probe.
        version_status = c.status;
        CoreProcess core(spec, "s3cret", kReadinessLimit, c.mixed_port, c.controller_port, launcher);
        const auto started = std::chrono::steady_clock::now();
        const auto launched = core.launch("p");
        EXPECT_LT(std::chrono::steady_clock::now() - started, kReadinessLimit + kOneAttemptAndSlack);
        ASSERT_FALSE(launched);
        EXPECT_EQ(launched.error().display(), "Mihomo readiness ports did not open before the deadline");
        const auto child = launcher.children.back();
        // The core is alive when time runs out, so launch has to terminate it itself, with exit
        // code 0 just as stop() does.
        EXPECT_EQ(child->terminations, std::vector<std::uint32_t>{0});
        EXPECT_TRUE(child->dropped);
        EXPECT_FALSE(core.is_running());
    }
    // Three rows give three starts. A configuration check would have added another, and it belongs
    // to cores that exit, not to those that stay silent.
    EXPECT_EQ(launcher.starts.size(), std::size(cases)) << "no configuration check after a time-out";
}

// Both ports would answer well here, so a single probe would have made the launch succeed. The
// limit is tested before the first probe, and the child that was started is still released.
TEST_F(CoreProcessTest, ANoTimeReadinessLimitFailsWithoutProbing) {
    auto core = make_core(mixed.port(), 0ms);
    EXPECT_EQ(core->launch("p").error().kind, CoreError::Kind::ReadinessTimeout);
    EXPECT_EQ(controller.accepted_connections(), 0u);
    EXPECT_TRUE(launcher.children[0]->dropped);
}

// During start-up an unreadable state ends the launch with the system's error, whereas
// is_running() takes the same state for a living core. The closed mixed port rules out that the
// core counts as ready first.
TEST_F(CoreProcessTest, AnUnreadableStateDuringStartUpIsALaunchFailure) {
    launcher.on_start = [](const ProcessStart&) {
        auto state = std::make_shared<FakeChildState>();
        state->status_fails = true;
        return std::expected<std::shared_ptr<FakeChildState>, OsError>(state);
    };
    auto core = make_core(closed_port());
    EXPECT_EQ(core->launch("p").error().display(), "unable to launch Mihomo: The handle is invalid. (os error 6)");
    EXPECT_TRUE(launcher.children[0]->dropped);
}

// When the core exits early, launch runs the configuration check on the same profile. A rejection
// replaces the exit code with the reason; an accepted or inconclusive result leaves the exit code
// as the error. Both ports answer well throughout, so a launch that looked at the ports alone
// would wrongly succeed.
TEST_F(CoreProcessTest, ACoreDyingDuringStartUpIsExplainedByTheConfigurationCheck) {
    struct Case {
        const char* name;
        std::string check_log;
        int check_code;
        std::string error;
    };
    // check_code is also the exit code of the core itself, because script_check ends both runs
    // with it. That is why the accepted case reports Some(0) and the geodata case Some(1).
    const Case cases[] = {
        {"rejected proxy",
         "time=\"t\" level=info msg=\"Start initial configuration in progress\"\n"
         "time=\"t\" level=error msg=\"proxy 3: missing field server\"\n",
         1, "invalid Mihomo profile: the Mihomo core rejected this profile (proxy 3)"},
        {"geodata only", "time=\"t\" level=error msg=\"can't download GeoIP database\"\n", 1,
         "Mihomo exited during startup with code Some(1)"},
        {"check accepts", "configuration file test is successful\n", 0,
         "Mihomo exited during startup with code Some(0)"},
    };
    for (const auto& c : cases) {
        // Makes the indexes below count from this round: start 0 is the core and start 1 the
        // check.
        launcher.starts.clear();
        script_check(c.check_log, c.check_code);
        auto core = make_core(mixed.port());
        EXPECT_EQ(core->launch("proxies: []\n").error().display(), c.error) << c.name;

        ASSERT_EQ(launcher.starts.size(), 2u) << c.name;
        const auto& check = launcher.starts[1];
        // The check reads its own copy, config.check.yaml, and leaves the core's config.yaml as it
        // is.
        EXPECT_EQ(check.arguments, (std::vector<std::string>{"-t", "-d", spec.work_dir.string(), "-f",
                                                             (spec.work_dir / "config.check.yaml").string()}));
        EXPECT_FALSE(check.kill_on_close);
        EXPECT_FALSE(core->is_running());
    }
}

// The fake can show just that the handle was released; with a real launcher, kill_on_close turns
// that release into the end of the process.
TEST_F(CoreProcessTest, DroppingTheCoreProcessEndsTheCore) {
    auto core = make_core(mixed.port());
    ASSERT_TRUE(core->launch("p"));
    core.reset();
    EXPECT_TRUE(launcher.children[0]->dropped);
}

}  // namespace
}  // namespace corvent::mihomo
