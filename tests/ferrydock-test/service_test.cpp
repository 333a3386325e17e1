// The test build installed as a service of the Wine prefix from a client
// layout, driven by that layout's client and through its console commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/helper/client_identity.hpp"
#include "corvent/helper/frame.hpp"
#include "corvent/helper/pipe_stream.hpp"
#include "corvent/helper/win32_helper_endpoint.hpp"
#include "installation.hpp"
#include "payload_builder.hpp"

namespace ferrydock::testing {
namespace {

using namespace std::chrono_literals;
namespace helper = corvent::helper;

// Runs the installed service end to end and checks what its client, its console commands and the
// service manager see of it. Tests that need a service build an Installation, give up at once if
// installed() fails, and then act through the layout's client, through run_program on the test
// build, or through the service manager. Answers are compared as whole lists or strings, so an
// extra line fails as well as a wrong one. The last test registers no service: it runs the test
// build as a child process under a fresh brand and greets it over the named pipe.
TEST(FerrydockService, AnswersItsClientFromTheInstalledCopy) {
    Installation installation;
    ASSERT_TRUE(installed(installation));

    // The first request starts the service and greets it ("hello", version 3).
    const auto run = installation.run_client({
        "status",
        R"(controller={"route":"delay","node":"node-a","url":null,"timeoutMs":2000})",
        R"(controller={"route":"delay","node":"node-a","url":null,"timeoutMs":1})",
        "endpoint",
        "self-update",
        "stop",
    });
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->exit_code, 0u) << run->err;
    // One answer for each operation, in the order given. The two controller requests differ only
    // in timeoutMs: 2000 gets as far as the missing core (not_ready), while 1 is rejected although
    // no core runs, so the bounds are checked first.
    const std::vector<std::string> expected = {
        R"({"type":"state","state":"idle"})",
        R"({"type":"error","code":"not_ready"})",       // no core runs
        R"({"type":"error","code":"rejected"})",        // a delay time-out out of bounds
        R"({"type":"error","code":"not_ready"})",       // no TUN, no endpoint
        R"({"type":"error","code":"update_rejected"})", // the client ships the installed serial
        R"({"type":"state","state":"idle"})",
    };
    EXPECT_EQ(run->lines, expected);
    // The client's "stop" ends a TUN session, not the service, which must still be running here.
    // Query soon after the client ends, because a service without a client stops itself after the
    // idle limit.
    const auto status = installation.status();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->dwCurrentState, DWORD{SERVICE_RUNNING});
}

// The steps build on each other: probe leaves a running service behind, and the console's stop
// then has something to end.
TEST(FerrydockService, ConsoleCommandsReachTheServiceButAreNotItsClient) {
    Installation installation;
    ASSERT_TRUE(installed(installation));
    const std::string brand = installation.identity().brand;

    const auto status = run_program(test_build(), {"status", "--brand", brand});
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->exit_code, 0u);
    EXPECT_EQ(status->out, "installed\n");

    // "probe" starts the service, which closes the pipe on a program that is
    // not its configured client.
    const auto probe = run_program(test_build(), {"probe", "--brand", brand});
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(probe->exit_code, 1u);
    EXPECT_EQ(probe->out, "");
    EXPECT_EQ(probe->err, "the helper refused the connection or spoke an incompatible protocol\n");
    EXPECT_TRUE(installation.wait_for_state(SERVICE_RUNNING).has_value());

    const auto stop = run_program(test_build(), {"stop", "--brand", brand});
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->exit_code, 0u) << stop->err;
    // A single query without a wait: the stop command may return only once the service has
    // stopped, so the state must already show it.
    const auto stopped = installation.status();
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->dwCurrentState, DWORD{SERVICE_STOPPED});
    EXPECT_EQ(stopped->dwWin32ExitCode, 0u);
}

// The brand is fresh and nothing is registered for it, so no Installation is needed. The answer
// still goes to standard output, although the exit code is 1.
TEST(FerrydockService, StatusSaysNotInstalledForABrandWithoutAService) {
    const auto status = run_program(test_build(), {"status", "--brand", fresh_identity().brand});
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->exit_code, 1u);
    EXPECT_EQ(status->out, "not-installed\n");
}

TEST(FerrydockService, ACopyRegisteredOutsideItsInstallFolderStopsAtOnceWithExitCodeOne) {
    Installation installation;
    ASSERT_TRUE(installed(installation));
    // Points the service at the build beside this test program, so the running image lies outside
    // the install folder. Exit code 1 tells this end from an idle stop, which reports 0.
    ASSERT_TRUE(installation.register_binary(test_build()));
    // Wine's service manager answers a start that ends in "stopped" at once
    // with ERROR_SERVICE_REQUEST_TIMEOUT; what counts is the report.
    installation.start();
    const auto stopped = installation.wait_for_state(SERVICE_STOPPED);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->dwCurrentState, DWORD{SERVICE_STOPPED});
    EXPECT_EQ(stopped->dwWin32ExitCode, 1u);
}

TEST(FerrydockService, WithoutAClientStopsWithExitCodeZeroAfterTheIdleLimit) {
    Installation installation;
    ASSERT_TRUE(installed(installation));
    ASSERT_TRUE(installation.start()) << GetLastError();
    // Running is awaited before stopped, so that the second wait is about the idle stop. The test
    // build's idle limits are 5000 ms and 3000 ms, which keeps that wait to seconds.
    ASSERT_TRUE(installation.wait_for_state(SERVICE_RUNNING).has_value());
    const auto stopped = installation.wait_for_state(SERVICE_STOPPED);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->dwCurrentState, DWORD{SERVICE_STOPPED});
    EXPECT_EQ(stopped->dwWin32ExitCode, 0u);
}

// A greeted connection to a console server, once it serves.
bool console_server_answers(const std::string& pipe_name) {
    // Widens char by char, which is right only for ASCII pipe names.
    const std::wstring name(pipe_name.begin(), pipe_name.end());
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < limit) {
        // CreateFileW reports failure as INVALID_HANDLE_VALUE and not as null, so the check below
        // relies on the handle type counting that value as empty. Until the server has made its
        // pipe, the loop tries again every 50 ms.
        corvent::win32::UniqueHandle pipe(
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (pipe) {
            helper::PipeStream stream(pipe.get());
            // The first pipe that opens decides: a failed or different greeting returns false
            // without another try.
            return helper::write_frame(stream, helper::requests::Hello{helper::kProtocolVersion}) &&
                   helper::read_response(stream) == helper::Response(helper::responses::Hello{3, true});
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The name labels failures through SCOPED_TRACE. The action is a plain function pointer, so the
// lambdas in the table cannot capture anything.
struct ConsoleEndCase {
    const char* name;
    void (*end)(ChildProcess&);
};

TEST(FerrydockRun, ServesInTheConsoleUntilALineIsReadOrTheInputEnds) {
    const std::vector<ConsoleEndCase> cases = {
        {"a line", [](ChildProcess& child) { child.write_input("\r\n"); }},
        {"closed input", [](ChildProcess& child) { child.close_input(); }},
    };
    // This program opens the pipe itself, so its own image has to be the one passed as
    // --client-exe.
    const auto own_image = helper::process_image_path(GetCurrentProcessId()).value();
    for (const ConsoleEndCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto identity = fresh_identity();
        ChildProcess child = ChildProcess::start(
            test_build(), {"run", "--brand", identity.brand, "--user-sid", helper::current_user_sid().value(),
                           "--client-exe", corvent::utf::path_to_utf8(own_image)});
        ASSERT_TRUE(child.started());
        // The server must have answered before its input ends; otherwise a child that quit early
        // with code 0 would pass without ever serving.
        ASSERT_TRUE(console_server_answers(identity.pipe_name));
        c.end(child);
        const auto finished = child.wait();
        ASSERT_TRUE(finished.has_value());
        EXPECT_EQ(finished->exit_code, 0u);
        EXPECT_EQ(finished->out, "");
        EXPECT_EQ(finished->err, "");
    }
}

}  // namespace
}  // namespace ferrydock::testing
