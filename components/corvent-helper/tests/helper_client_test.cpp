/*
 * Runs the shared client contract over in-memory endpoints and adds tests that need control over
 * the endpoint itself. InMemoryHelper adapts two such endpoints to the contract's interface, and
 * the instantiation hands its factory to the suite. The HelperClientTest cases set the endpoint's
 * state, such as installed, running or failing to open, then make a request and read the counters
 * of the endpoint and the script. Script, endpoint and client have to be made in that order, since
 * each is built on the one before.
 */
#include <gtest/gtest.h>

#include <stop_token>

#include "corvent/helper/testing/in_memory_endpoint.hpp"
#include "helper_client_contract.hpp"

namespace corvent::helper {
namespace {

using testing::FixedServerProcess;
using testing::InMemoryHelperEndpoint;

// Both endpoints share one script, so requests through either end up in the same record. They
// differ in the server process given to the second, which is what makes the client's check turn it
// down.
class InMemoryHelper final : public ScriptedHelper {
public:
    explicit InMemoryHelper(std::shared_ptr<ServiceScript> script)
        : endpoint_(std::make_shared<InMemoryHelperEndpoint>(script)),
          squatted_(std::make_shared<InMemoryHelperEndpoint>(script, std::make_shared<FixedServerProcess>(0))) {}

    std::shared_ptr<HelperEndpoint> endpoint() override { return endpoint_; }
    std::shared_ptr<HelperEndpoint> squatted_endpoint() override { return squatted_; }
    // Only the accepted endpoint restarts; the contract never restarts a helper while using the
    // squatted one.
    void restart() override { endpoint_->restart(); }

private:
    std::shared_ptr<InMemoryHelperEndpoint> endpoint_;
    std::shared_ptr<InMemoryHelperEndpoint> squatted_;
};

// The factory runs on each serve call, not once per test, so each row of a contract table gets new
// endpoints.
INSTANTIATE_TEST_SUITE_P(InMemory, HelperClientContract, ::testing::Values(ScriptedHelperFactory([](auto script) {
                             return std::make_unique<InMemoryHelper>(std::move(script));
                         })));

class HelperClientTest : public ::testing::Test {
protected:
    std::shared_ptr<HelperClient> client(bool auto_start, HelperDeadlines deadlines = contract_deadlines()) {
        // Uses whatever endpoint_ holds at the time of the call. A test that swaps script_ and
        // endpoint_ must do so first, or the client will talk to the old pair.
        return HelperClient::create(endpoint_, deadlines, auto_start);
    }

    // Has to stay above endpoint_, whose initializer reads it; members are initialized in the
    // order they are declared.
    std::shared_ptr<ServiceScript> script_ = std::make_shared<ServiceScript>();
    std::shared_ptr<InMemoryHelperEndpoint> endpoint_ = std::make_shared<InMemoryHelperEndpoint>(script_);
};

// With automatic start, a service that is missing or fails to start is reported as unavailable
// before the pipe is tried, hence no opens. Without it the client goes straight to the pipe, which
// counts as one open and ends in a timeout.
TEST_F(HelperClientTest, StartsAStoppedServiceOnlyWhenAllowed) {
    const struct {
        const char* name;
        bool auto_start;
        bool installed;
        bool start_fails;
        std::optional<HelperClientError> error;
        std::size_t opens;
    } cases[] = {
        {"started", true, true, false, std::nullopt, 1},
        {"not installed", true, false, false, HelperClientError::unavailable(), 0},
        {"start refused", true, true, true, HelperClientError::unavailable(), 0},
        // Without the start the pipe never appears.
        {"not allowed", false, true, false, HelperClientError::timeout(), 1},
    };
    for (const auto& c : cases) {
        script_ = std::make_shared<ServiceScript>();
        endpoint_ = std::make_shared<InMemoryHelperEndpoint>(script_);
        endpoint_->installed = c.installed;
        endpoint_->running = false;
        endpoint_->start_fails = c.start_fails;

        const auto reply = client(c.auto_start)->request(requests::Status{});

        EXPECT_EQ(reply.has_value(), !c.error) << c.name;
        if (!reply && c.error) {
            EXPECT_EQ(reply.error(), *c.error) << c.name;
        }
        // Attempts are counted, not successes: the rows for a missing service and a refused start
        // also expect 1.
        EXPECT_EQ(endpoint_->starts(), c.auto_start ? 1u : 0u) << c.name;
        EXPECT_EQ(endpoint_->opens(), c.opens) << c.name;
    }
}

TEST_F(HelperClientTest, FailedPipeOpensReachTheCallerAsTheirKind) {
    for (const auto error : {HelperClientError::unavailable(), HelperClientError::timeout(),
                             HelperClientError::protocol()}) {
        endpoint_->fail_opens_with(error);
        // A new client in each pass has an empty pool, so the request must open the pipe and meet
        // the error just set.
        const auto state = client(true)->request_state(requests::Status{});
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error(), error.display());
    }
}

// When automatic start is on, the service is stopped and no connection is pooled, recover succeeds
// without opening a pipe or starting anything. A pooled connection is still used, even though the
// endpoint says the service is not running. Without automatic start the client tries the pipe and
// fails.
TEST_F(HelperClientTest, RecoveryLeavesAStoppedServiceAlone) {
    const struct {
        const char* name;
        bool auto_start;
        bool running;
        bool connected_before;
        bool contacted;
        bool succeeds;
    } cases[] = {
        {"stopped", true, false, false, false, true},
        {"running", true, true, false, true, true},
        {"connection left from before", true, false, true, true, true},
        // Without the start the stopped service's pipe never appears.
        {"no automatic start", false, false, false, true, false},
    };
    for (const auto& c : cases) {
        script_ = std::make_shared<ServiceScript>();
        endpoint_ = std::make_shared<InMemoryHelperEndpoint>(script_);
        const auto helper = client(c.auto_start);
        if (c.connected_before) {
            ASSERT_TRUE(helper->request(requests::Status{})) << c.name;
        }
        // Read after the warm-up request, so that its open is not mistaken for one made by
        // recover.
        const std::size_t opens_before = endpoint_->opens();
        // Changed only now because the warm-up request above needs a service that is running.
        endpoint_->running = c.running;

        const auto recovered = helper->recover();

        EXPECT_EQ(recovered.has_value(), c.succeeds) << c.name;
        // Two signs are needed: a request sent over a pooled connection opens no pipe and shows up
        // only in the script's record.
        const bool contacted = endpoint_->opens() > opens_before || count_of(script_->request_types(), "recover") > 0;
        EXPECT_EQ(contacted, c.contacted) << c.name;
        if (!c.contacted) {
            EXPECT_EQ(endpoint_->starts(), 0u) << c.name;
        }
    }
}

TEST_F(HelperClientTest, EachRequestWaitsTheDeadlineOfItsKind) {
    // Four different values, so a request that waits by the wrong deadline cannot pass by chance.
    const HelperDeadlines deadlines{11ms, 22ms, 33ms, 44ms};
    const struct {
        Request request;
        std::chrono::milliseconds deadline;
    } cases[] = {
        {requests::Status{}, deadlines.status},         {requests::Endpoint{}, deadlines.status},
        {requests::StartTun{"p"}, deadlines.other},     {requests::Stop{}, deadlines.other},
        {requests::Recover{}, deadlines.other},         {requests::SelfUpdate{}, deadlines.other},
        {requests::Controller{mihomo::routes::RouteMode{}}, deadlines.controller},
    };
    for (const auto& c : cases) {
        script_ = std::make_shared<ServiceScript>();
        endpoint_ = std::make_shared<InMemoryHelperEndpoint>(script_);
        ASSERT_TRUE(client(false, deadlines)->request(c.request)) << request_type(c.request);
        // Two exchanges per request on a new connection: the greeting runs under the connect
        // deadline, then the request under its own. The new endpoint made for each row keeps
        // earlier timeouts out of the list.
        EXPECT_EQ(endpoint_->exchange_timeouts(), (std::vector{deadlines.connect, c.deadline}))
            << request_type(c.request);
    }
}

TEST_F(HelperClientTest, ClosingTheConnectionsMakesTheNextRequestConnectAgain) {
    const auto helper = client(false);
    EXPECT_FALSE(helper->has_connections());
    ASSERT_TRUE(helper->request(requests::Status{}));
    ASSERT_TRUE(helper->request(requests::Controller{mihomo::routes::Connections{}}));
    EXPECT_TRUE(helper->has_connections());
    // Two, because the controller request does not share the connection that served the status
    // request.
    EXPECT_EQ(script_->connections(), 2u);

    helper->close_connections();

    EXPECT_FALSE(helper->has_connections());
    EXPECT_EQ(script_->closed_connections(), 2u);
    ASSERT_TRUE(helper->request(requests::Status{}));
    // The script counts connections over its whole life: the two closed ones plus the new one make
    // 3.
    EXPECT_EQ(script_->connections(), 3u);
}

TEST_F(HelperClientTest, ACallerThatGaveUpLeavesThePooledConnectionInPlace) {
    // The default script is replaced because the transport calls below expect a controller reply
    // with a status and body.
    script_ = std::make_shared<ServiceScript>(
        ServiceScript::greeting_then([](const Request&) -> Answer { return responses::Controller{200, "{}"}; }));
    endpoint_ = std::make_shared<InMemoryHelperEndpoint>(script_);
    const auto helper = client(false);
    const auto transport = helper->as_controller_transport();
    ASSERT_TRUE(transport->request(mihomo::routes::RouteMode{}, {}));
    std::stop_source stopped;
    // Stop is requested before the call, so the token is already stopped when the transport first
    // sees it.
    stopped.request_stop();

    EXPECT_EQ(transport->request(mihomo::routes::RouteMode{}, stopped.get_token()),
              std::unexpected(mihomo::ControllerError::unavailable()));

    EXPECT_TRUE(transport->request(mihomo::routes::RouteMode{}, {}));
    EXPECT_EQ(script_->connections(), 1u);
    // Three calls but two requests: the stopped one never reached the service, and the last one
    // reused the connection opened by the first.
    EXPECT_EQ(count_of(script_->request_types(), "controller"), 2u);
}

}  // namespace
}  // namespace corvent::helper
