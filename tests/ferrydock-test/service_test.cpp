// ferrydock.exe (the test build) as a service of the Wine prefix, driven by
// this test program as its configured client and through its console
// commands.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "child_process.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/helper/client.hpp"
#include "corvent/helper/pipe_stream.hpp"
#include "corvent/helper/win32_helper_endpoint.hpp"
#include "test_service.hpp"

namespace ferrydock::testing {
namespace {

using namespace std::chrono_literals;
namespace helper = corvent::helper;
namespace requests = helper::requests;
namespace responses = helper::responses;
namespace routes = corvent::mihomo::routes;

std::shared_ptr<helper::HelperClient> client_of(const helper::HelperIdentity& identity) {
    const auto endpoint = helper::system_helper_endpoint(identity, helper::service_process_check(identity));
    return helper::HelperClient::create(endpoint, helper::HelperDeadlines{20'000ms, 20'000ms, 20'000ms, 20'000ms},
                                        true);
}

helper::Response refused(helper::ErrorCode code) { return responses::Error{code}; }

struct ExchangeCase {
    const char* name;
    helper::Request request;
    helper::Response reply;
};

TEST(FerrydockService, AnswersItsClientAsAServiceWithoutACore) {
    TestService service;
    ASSERT_TRUE(service.register_installed());
    auto client = client_of(service.identity());

    const routes::Delay valid_delay{"node-a", std::nullopt, 2000};
    const routes::Delay out_of_bounds_delay{"node-a", std::nullopt, 1};
    const std::vector<ExchangeCase> cases = {
        {"status", requests::Status{}, responses::State{helper::ServiceState::Idle}},
        {"a start without a core", requests::StartTun{"mixed-port: 7890\n"}, refused(helper::ErrorCode::NotReady)},
        {"a controller request while idle", requests::Controller{valid_delay}, refused(helper::ErrorCode::NotReady)},
        {"a controller route out of bounds", requests::Controller{out_of_bounds_delay},
         refused(helper::ErrorCode::Rejected)},
        {"a self-update", requests::SelfUpdate{}, refused(helper::ErrorCode::Rejected)},
        {"stop", requests::Stop{}, responses::State{helper::ServiceState::Idle}},
    };
    // The first request starts the service and greets it ("hello", version 3).
    for (const ExchangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = client->request(c.request);
        ASSERT_TRUE(reply.has_value()) << reply.error().display();
        EXPECT_EQ(*reply, c.reply);
    }
    const auto status = service.status();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->dwCurrentState, DWORD{SERVICE_RUNNING});
    client->close_connections();
}

TEST(FerrydockService, ConsoleCommandsReachTheServiceButAreNotItsClient) {
    TestService service;
    ASSERT_TRUE(service.register_installed());
    const std::string brand = service.identity().brand;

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
    EXPECT_TRUE(service.wait_for_state(SERVICE_RUNNING).has_value());

    const auto stop = run_program(test_build(), {"stop", "--brand", brand});
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->exit_code, 0u) << stop->err;
    const auto stopped = service.status();
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->dwCurrentState, DWORD{SERVICE_STOPPED});
    EXPECT_EQ(stopped->dwWin32ExitCode, 0u);
}

TEST(FerrydockService, StatusSaysNotInstalledForABrandWithoutAService) {
    TestService unregistered;
    const auto status = run_program(test_build(), {"status", "--brand", unregistered.identity().brand});
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->exit_code, 1u);
    EXPECT_EQ(status->out, "not-installed\n");
}

TEST(FerrydockService, ACopyRegisteredOutsideItsInstallFolderStopsAtOnceWithExitCodeOne) {
    TestService service;
    ASSERT_TRUE(service.register_service(test_build()));
    // Wine's service manager answers a start that ends in "stopped" at once
    // with ERROR_SERVICE_REQUEST_TIMEOUT; what counts is the report.
    service.start();
    const auto stopped = service.wait_for_state(SERVICE_STOPPED);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->dwCurrentState, DWORD{SERVICE_STOPPED});
    EXPECT_EQ(stopped->dwWin32ExitCode, 1u);
}

TEST(FerrydockService, WithoutAClientStopsWithExitCodeZeroAfterTheIdleLimit) {
    TestService service;
    ASSERT_TRUE(service.register_installed());
    ASSERT_TRUE(service.start()) << GetLastError();
    ASSERT_TRUE(service.wait_for_state(SERVICE_RUNNING).has_value());
    const auto stopped = service.wait_for_state(SERVICE_STOPPED);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->dwCurrentState, DWORD{SERVICE_STOPPED});
    EXPECT_EQ(stopped->dwWin32ExitCode, 0u);
}

// A greeted connection to a console server, once it serves.
bool console_server_answers(const std::string& pipe_name) {
    const std::wstring name(pipe_name.begin(), pipe_name.end());
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < limit) {
        corvent::win32::UniqueHandle pipe(
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (pipe) {
            helper::PipeStream stream(pipe.get());
            return helper::write_frame(stream, requests::Hello{helper::kProtocolVersion}) &&
                   helper::read_response(stream) == helper::Response(responses::Hello{3, true});
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

struct ConsoleEndCase {
    const char* name;
    void (*end)(ChildProcess&);
};

TEST(FerrydockRun, ServesInTheConsoleUntilALineIsReadOrTheInputEnds) {
    const std::vector<ConsoleEndCase> cases = {
        {"a line", [](ChildProcess& child) { child.write_input("\r\n"); }},
        {"closed input", [](ChildProcess& child) { child.close_input(); }},
    };
    for (const ConsoleEndCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestService unregistered;
        const auto& identity = unregistered.identity();
        ChildProcess child = ChildProcess::start(
            test_build(), {"run", "--brand", identity.brand, "--user-sid", helper::current_user_sid().value(),
                           "--client-exe", corvent::utf::path_to_utf8(own_image())});
        ASSERT_TRUE(child.started());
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
