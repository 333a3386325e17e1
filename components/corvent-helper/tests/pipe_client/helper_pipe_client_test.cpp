// The client over real named pipes, against a scripted service in this
// process; the Service Control Manager of the prefix for a service that does
// not exist.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>

#include "../helper_client_contract.hpp"
#include "corvent/helper/identity.hpp"
#include "corvent/helper/testing/fixed_server_process.hpp"
#include "corvent/helper/win32_helper_endpoint.hpp"
#include "scripted_pipe_server.hpp"

namespace corvent::helper {
namespace {

using testing::FixedServerProcess;
using testing::ScriptedPipeServer;

// A brand no other test and no other run uses at the same time.
HelperIdentity fresh_identity() {
    // The process id keeps runs apart and the counter keeps calls within a run apart: process 1234
    // gets "hclient-1234-0", then "hclient-1234-1".
    static std::atomic<int> counter{0};
    const std::string brand =
        "hclient-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter.fetch_add(1));
    return *HelperIdentity::from_brand(brand, "C:\\ProgramData");
}

std::unique_ptr<ScriptedPipeServer> start_server(const HelperIdentity& identity,
                                                 std::shared_ptr<ServiceScript> script) {
    auto server = ScriptedPipeServer::start(identity.pipe_name, std::move(script));
    // A function that returns a value cannot use ASSERT, so a failed start is recorded here and
    // the caller gets null.
    EXPECT_TRUE(server) << (server ? "" : server.error().display());
    return server ? std::move(*server) : nullptr;
}

class PipeHelper final : public ScriptedHelper {
public:
    // Members are initialised in the order of their declaration, and the server needs the identity
    // and the script before it. The script is shared with the server and not moved into it,
    // because restart needs it again.
    explicit PipeHelper(std::shared_ptr<ServiceScript> script)
        : identity_(fresh_identity()), script_(std::move(script)), server_(start_server(identity_, script_)) {}

    std::shared_ptr<HelperEndpoint> endpoint() override {
        // The scripted server runs inside the test process, so this process id is the one the
        // endpoint has to accept.
        return system_helper_endpoint(identity_, std::make_shared<FixedServerProcess>(GetCurrentProcessId()));
    }
    // Process 0 serves no pipe: whoever serves this one is not the service.
    std::shared_ptr<HelperEndpoint> squatted_endpoint() override {
        return system_helper_endpoint(identity_, std::make_shared<FixedServerProcess>(0));
    }
    void restart() override {
        // The old server has to be gone before the new one starts, as both use the same pipe name.
        // Assigning alone would build the new one first.
        server_.reset();
        server_ = start_server(identity_, script_);
    }

private:
    HelperIdentity identity_;
    std::shared_ptr<ServiceScript> script_;
    std::unique_ptr<ScriptedPipeServer> server_;
};

// The suite's parameter is a factory, so the contract's tests can build a helper with a script of
// their own.
INSTANTIATE_TEST_SUITE_P(NamedPipe, HelperClientContract, ::testing::Values(ScriptedHelperFactory([](auto script) {
                             return std::make_unique<PipeHelper>(std::move(script));
                         })));

TEST(SystemHelperEndpoint, MissingServiceIsNeitherInstalledNorRunningNorStarted) {
    const auto identity = fresh_identity();
    const auto endpoint = system_helper_endpoint(identity, service_process_check(identity));

    EXPECT_FALSE(endpoint->service_installed());
    EXPECT_FALSE(endpoint->service_running());
    EXPECT_EQ(endpoint->start_service(), std::unexpected(HelperClientError::unavailable()));
    const auto process = service_process_id(identity);
    ASSERT_FALSE(process);
    // The failing call is named with its code: the service manager itself was reached, and it was
    // the lookup of this service that failed.
    EXPECT_EQ(process.error().call, "OpenServiceW");
    EXPECT_EQ(process.error().code, static_cast<std::uint32_t>(ERROR_SERVICE_DOES_NOT_EXIST));

    const auto client = HelperClient::create(endpoint, contract_deadlines(), true);
    const auto state = client->request_state(requests::Status{});
    ASSERT_FALSE(state);
    // The client hands errors on as display text, so a change of wording has to be made here too.
    EXPECT_EQ(state.error(), "the helper service is not installed or access was denied");
}

TEST(SystemHelperEndpoint, PipeThatNeverAppearsTimesOut) {
    const auto identity = fresh_identity();
    const auto endpoint = system_helper_endpoint(identity, service_process_check(identity));
    // Nobody creates this pipe. The open has to give up after 300 ms and say timeout, which is a
    // different error from the unavailable service above.
    const auto opened = endpoint->open_pipe(300ms);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), HelperClientError::timeout());
}

// While the service is stopped anyone may create its pipe; the real check
// asks the Service Control Manager which process the service runs in.
TEST(SystemHelperEndpoint, PipeServedWhileTheServiceIsNotRunningGetsNoByte) {
    const auto identity = fresh_identity();
    const auto script = std::make_shared<ServiceScript>();
    const auto squatter = start_server(identity, script);
    ASSERT_TRUE(squatter);
    // Uses the real process check. No service of this brand exists, so there is no process id that
    // the squatter could match.
    const auto client =
        HelperClient::create(system_helper_endpoint(identity, service_process_check(identity)), contract_deadlines(),
                             false);
    std::atomic<std::uint16_t> port{0};

    // The configuration carries a password, the kind of content that must not reach a process
    // other than the service.
    const auto started = client->start_tun("proxies: [{name: n, password: secret}]", port);

    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), HelperClientError::protocol().display());
    // The byte count is final only once the connection has closed; a zero read earlier could just
    // mean that nothing had arrived yet.
    ASSERT_TRUE(script->wait_until([](const ServiceScript& s) { return s.closed_connections() >= 1; }, 20s));
    EXPECT_EQ(script->bytes_received(), 0u);
    EXPECT_TRUE(script->request_types().empty());
}

}  // namespace
}  // namespace corvent::helper
