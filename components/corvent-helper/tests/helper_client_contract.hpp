/*
 * Runs HelperClient against a scripted service and checks both what the caller gets back and what
 * the service saw. A test passes an answering function to serve or serve_answering, which builds
 * the script, then the helper around it, then the client on the helper's endpoint. The test then
 * calls the client and compares its result with the script's record of requests and connections.
 * Table tests call serve again for each row, so pools and counters start from nothing each time.
 * The suite's parameter is the factory that makes the helper, which lets the same tests run over
 * different transports.
 */
#pragma once
// What the client does with a scripted service, checked over every way of
// reaching one: the in-memory endpoint here, real named pipes under Windows
// and Wine. Include from exactly one source file per test program and
// instantiate with INSTANTIATE_TEST_SUITE_P.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvent/helper/client.hpp"
#include "corvent/helper/testing/scripted_service.hpp"

namespace corvent::helper {

using namespace std::chrono_literals;
using testing::Answer;
using testing::Hangup;
using testing::hello_reply;
using testing::refusal_reply;
using testing::ServiceScript;
using testing::Silence;
using testing::state_reply;

// A scripted service and the endpoints that reach it.
class ScriptedHelper {
public:
    // Virtual because the fixture owns helpers through a pointer to this base and deletes them
    // that way.
    virtual ~ScriptedHelper() = default;
    // Its check takes the pipe's server for the service.
    virtual std::shared_ptr<HelperEndpoint> endpoint() = 0;
    // Its check says the pipe's server is not the service: someone who took
    // the pipe's name while the service was stopped.
    virtual std::shared_ptr<HelperEndpoint> squatted_endpoint() = 0;
    // The service restarts: open connections break, new ones reach it again.
    virtual void restart() = 0;
};

using ScriptedHelperFactory = std::function<std::unique_ptr<ScriptedHelper>(std::shared_ptr<ServiceScript>)>;

// Short enough that a silent service costs the suite about a second, long
// enough for a loaded machine to answer in time.
inline HelperDeadlines contract_deadlines() {
    HelperDeadlines deadlines;
    deadlines.connect = 3s;
    deadlines.status = 700ms;
    // Must outlast the 20s wait in the nine-request test, where controller answers are held back
    // on purpose; a shorter deadline could end those requests before the test releases them.
    deadlines.controller = 30s;
    deadlines.other = 1s;
    return deadlines;
}

inline std::size_t count_of(const std::vector<std::string>& words, const std::string& word) {
    return static_cast<std::size_t>(std::count(words.begin(), words.end(), word));
}

// Members are replaced together by serve, so a test must read script_ after its last serve call to
// see the right record. None of them is set before serve runs, and a test that skips it would
// dereference null.
class HelperClientContract : public ::testing::TestWithParam<ScriptedHelperFactory> {
protected:
    // A service answering as `script` says, and a client without automatic
    // start (no service manager entry exists for the scripted service).
    void serve(ServiceScript::Answerer answerer) {
        script_ = std::make_shared<ServiceScript>(std::move(answerer));
        // The factory gets the same script the fixture keeps, so whatever the helper's connections
        // record can be read through script_.
        helper_ = GetParam()(script_);
        client_ = HelperClient::create(helper_->endpoint(), contract_deadlines(), false);
    }
    void serve_answering(std::function<Answer(const Request&)> rest) {
        // The greeting is answered by the script itself, so `rest` only has to deal with the
        // requests that come after hello.
        serve(ServiceScript::greeting_then(std::move(rest)));
    }

    // Members are destroyed in reverse order: the client goes first, then the helper it talks to,
    // then the fixture's hold on the script.
    std::shared_ptr<ServiceScript> script_;
    std::unique_ptr<ScriptedHelper> helper_;
    std::shared_ptr<HelperClient> client_;
};

// The greeting has to succeed before the client sends anything else. A wrong answer and a hangup
// both count as Protocol, and only silence becomes Timeout. In each case the connection is dropped
// instead of being pooled.
TEST_P(HelperClientContract, ConnectionWithoutACompatibleGreetingIsRefused) {
    const struct {
        const char* name;
        Answer hello;
        HelperClientError::Kind kind;
    } cases[] = {
        {"incompatible hello", hello_reply(false), HelperClientError::Kind::Protocol},
        {"state for hello", state_reply(ServiceState::Idle), HelperClientError::Kind::Protocol},
        {"refusal for hello", refusal_reply(ErrorCode::Rejected), HelperClientError::Kind::Protocol},
        {"hung up", Hangup{}, HelperClientError::Kind::Protocol},
        {"silent", Silence{}, HelperClientError::Kind::Timeout},
    };
    for (const auto& c : cases) {
        serve([&c](std::size_t, const Request& request) -> Answer {
            if (std::holds_alternative<requests::Hello>(request)) return c.hello;
            // Status would be answered properly, so a client that carried on after a bad greeting
            // would succeed here and also show "status" in the recorded types.
            return state_reply(ServiceState::Idle);
        });
        const auto reply = client_->request(requests::Status{});
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error().kind, c.kind) << c.name;
        EXPECT_EQ(script_->request_types(), std::vector<std::string>{"hello"}) << c.name;
        EXPECT_FALSE(client_->has_connections()) << c.name;
    }
}

TEST_P(HelperClientContract, GreetedConnectionServesLaterRequests) {
    serve_answering([](const Request&) -> Answer { return state_reply(ServiceState::TunActive); });
    for (int i = 0; i < 3; ++i) {
        const auto state = client_->request_state(requests::Status{});
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ(*state, ServiceState::TunActive);
    }
    // One inner list means one connection, and its single "hello" shows that the greeting is not
    // repeated for later requests.
    EXPECT_EQ(script_->requests_by_connection(),
              (std::vector<std::vector<std::string>>{{"hello", "status", "status", "status"}}));
    EXPECT_TRUE(client_->has_connections());
}

// Each row opens a connection with a status request, breaks it with restart and then sends the
// request under test. Status, Endpoint and Recover are sent again on a new connection and succeed.
// Stop, StartTun and SelfUpdate fail with the protocol error and are left to the caller.
TEST_P(HelperClientContract, StaleConnectionIsReplacedOnlyForRequestsThatMayRepeat) {
    const struct {
        Request request;
        bool repeated;
    } cases[] = {
        {requests::Status{}, true},      {requests::Endpoint{}, true}, {requests::Recover{}, true},
        {requests::Stop{}, false},       {requests::StartTun{"p"}, false},
        {requests::SelfUpdate{}, false},
    };
    for (const auto& c : cases) {
        const std::string type(request_type(c.request));
        serve_answering([](const Request& request) -> Answer {
            if (std::holds_alternative<requests::Endpoint>(request)) return responses::Endpoint{7890};
            return state_reply(ServiceState::Idle);
        });
        ASSERT_TRUE(client_->request(requests::Status{})) << type;
        // Taken before the restart because the warm-up request is itself a status: in the Status
        // row the count goes from 1 to 2, and only the difference of 1 belongs to the request
        // under test.
        const std::size_t sent_before = count_of(script_->request_types(), type);
        helper_->restart();

        const auto reply = client_->request(c.request);
        EXPECT_EQ(reply.has_value(), c.repeated) << type;
        if (!reply) {
            EXPECT_EQ(reply.error(), HelperClientError::protocol()) << type;
            // The broken connection is gone: the next request connects anew.
            EXPECT_TRUE(client_->request(requests::Status{})) << type;
        }
        // Two on both paths: the warm-up connection, plus either the one opened for the repeat or
        // the one opened by the status request after the failure.
        EXPECT_EQ(script_->connections(), 2u) << type;
        // A stale connection carries nothing: the request reached the service
        // only when it was repeated on a fresh one.
        EXPECT_EQ(count_of(script_->request_types(), type) - sent_before, c.repeated ? 1u : 0u) << type;
    }
}

// Nine threads send controller requests while the script holds back its answers, so the requests
// pile up in flight. Eight should reach the service and the ninth should wait in the client. Once
// released, all nine must finish without a further connection being opened.
TEST_P(HelperClientContract, NineConcurrentControllerRequestsShareEightConnections) {
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    serve_answering([&](const Request& request) -> Answer {
        if (!std::holds_alternative<requests::Controller>(request)) return state_reply(ServiceState::Idle);
        std::unique_lock lock(mutex);
        // The predicate also covers the ninth request, which arrives after the release: it finds
        // `released` already true and does not wait for a notification that has passed.
        released_cv.wait(lock, [&] { return released; });
        return responses::Controller{200, "{}"};
    });
    const auto transport = client_->as_controller_transport();
    std::atomic<int> succeeded{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 9; ++i) {
        callers.emplace_back([&] {
            if (transport->request(mihomo::routes::Connections{}, {})) succeeded.fetch_add(1);
        });
    }
    // The outcome is stored instead of asserted here. An ASSERT would return while the callers are
    // still blocked and joinable, and destroying a joinable std::thread ends the program.
    const bool eight_in_flight = script_->wait_until(
        [](const ServiceScript& s) { return count_of(s.request_types(), "controller") == 8; }, 20s);
    const std::size_t connections_while_held = script_->connections();
    {
        // The flag changes under the mutex so that an answerer cannot test it, miss the
        // notification and then sleep on.
        std::lock_guard lock(mutex);
        released = true;
    }
    released_cv.notify_all();
    for (auto& caller : callers) caller.join();

    ASSERT_TRUE(eight_in_flight);
    // The literal 8 in the wait and the nine callers both depend on kControllerSlots; changing
    // that constant means changing them as well.
    EXPECT_EQ(connections_while_held, HelperClient::kControllerSlots);
    EXPECT_EQ(succeeded.load(), 9);
    EXPECT_EQ(count_of(script_->request_types(), "controller"), 9u);
    // The ninth waited for a slot and used its connection.
    EXPECT_EQ(script_->connections(), HelperClient::kControllerSlots);
}

// A successful start takes two exchanges: StartTun must be answered with TunActive, then Endpoint
// must give the proxy port. Only when both succeed is the port stored. Some refusals get a prefix
// such as "tun-conflict: " in front of the common "helper refused" text, while Busy has none.
TEST_P(HelperClientContract, TunStartReportsEachOutcomeInItsOwnWords) {
    const HelperClientError protocol = HelperClientError::protocol();
    const HelperClientError timeout = HelperClientError::timeout();
    const struct {
        const char* name;
        std::string profile;
        Answer start;
        Answer endpoint;
        std::optional<std::string> error;  // none: started
        std::uint16_t port_after;
    } cases[] = {
        {"started", "p: 1", state_reply(ServiceState::TunActive), responses::Endpoint{7890}, std::nullopt, 7890},
        {"still starting", "p: 1", state_reply(ServiceState::Starting), Silence{},
         "helper started but TUN did not become active", 1111},
        {"conflict", "p: 1", refusal_reply(ErrorCode::Conflict), Silence{}, "tun-conflict: helper refused: Conflict",
         1111},
        {"invalid profile", "p: 1", refusal_reply(ErrorCode::InvalidProfile), Silence{},
         "profile-invalid: helper refused: InvalidProfile", 1111},
        {"busy", "p: 1", refusal_reply(ErrorCode::Busy), Silence{}, "helper refused: Busy", 1111},
        {"recovery required", "p: 1", refusal_reply(ErrorCode::RecoveryRequired), Silence{},
         "tun-recovery-required: helper refused: RecoveryRequired", 1111},
        {"odd reply", "p: 1", responses::Updated{4}, Silence{}, "helper sent an unexpected reply", 1111},
        {"hung up", "p: 1", Hangup{}, Silence{}, protocol.display(), 1111},
        {"silent", "p: 1", Silence{}, Silence{}, timeout.display(), 1111},
        {"endpoint refused", "p: 1", state_reply(ServiceState::TunActive), refusal_reply(ErrorCode::NotReady),
         "tun-not-ready: helper refused: NotReady", 1111},
        {"endpoint silent", "p: 1", state_reply(ServiceState::TunActive), Silence{},
         "helper did not report its proxy port", 1111},
        {"endpoint odd", "p: 1", state_reply(ServiceState::TunActive), state_reply(ServiceState::TunActive),
         "helper did not report its proxy port", 1111},
        {"not UTF-8", "p: \xff", state_reply(ServiceState::TunActive), responses::Endpoint{7890},
         "profile is not valid UTF-8", 1111},
    };
    for (const auto& c : cases) {
        serve_answering([&c](const Request& request) -> Answer {
            if (const auto* start = std::get_if<requests::StartTun>(&request)) {
                // A profile altered on the way is refused as Internal, a text no row expects, so
                // the altered profile makes the row fail. In the row with invalid UTF-8 the script
                // would report success, which means the expected error has to come from the
                // client.
                if (start->profile_yaml != c.profile) return refusal_reply(ErrorCode::Internal);
                return c.start;
            }
            if (std::holds_alternative<requests::Endpoint>(request)) return c.endpoint;
            return state_reply(ServiceState::Idle);
        });
        // 1111 is a marker that no answer contains, so finding it afterwards proves that a failed
        // start left the caller's port alone.
        std::atomic<std::uint16_t> port{1111};
        const auto started = client_->start_tun(c.profile, port);
        EXPECT_EQ(started.has_value(), !c.error) << c.name;
        // Reads the error only when there is one on both sides; a mismatch has already been
        // reported by the check above.
        if (!started && c.error) {
            EXPECT_EQ(started.error(), *c.error) << c.name;
        }
        EXPECT_EQ(port.load(), c.port_after) << c.name;
    }
}

TEST_P(HelperClientContract, ProfileIsNeverSentToAProcessThatIsNotTheService) {
    serve_answering([](const Request&) -> Answer { return state_reply(ServiceState::Idle); });
    // A second client is needed because client_ was built on the endpoint that passes the check.
    // Both endpoints lead to the same script, so script_ would record anything this client sent.
    const auto client = HelperClient::create(helper_->squatted_endpoint(), contract_deadlines(), false);
    std::atomic<std::uint16_t> port{0};

    const auto started = client->start_tun("proxies: [{name: n, password: secret}]", port);

    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), HelperClientError::protocol().display());
    // The service side may notice the close later than the caller gets its error, so wait for it
    // before reading the byte count.
    ASSERT_TRUE(script_->wait_until([](const ServiceScript& s) { return s.closed_connections() >= 1; }, 20s));
    // Zero bytes means that not even the greeting went out: the check on the server comes before
    // the first write.
    EXPECT_EQ(script_->bytes_received(), 0u);
    EXPECT_TRUE(script_->request_types().empty());
}

// A successful stop sets the port to 0 and drops the connections, even if the service ends in
// RecoveryRequired. Recovery drops them only when the service reports Idle; a reply of TunActive
// counts as success but keeps them. Refusals and odd replies change neither the port nor the pool.
TEST_P(HelperClientContract, StopAndIdleRecoveryCloseThePooledConnections) {
    const struct {
        const char* name;
        bool stop;  // else recover
        Answer answer;
        std::optional<std::string> error;
        std::uint16_t port_after;
        bool connections_after;
    } cases[] = {
        {"stopped", true, state_reply(ServiceState::Idle), std::nullopt, 0, false},
        {"stopped into recovery", true, state_reply(ServiceState::RecoveryRequired), std::nullopt, 0, false},
        {"stop refused", true, refusal_reply(ErrorCode::Internal), "helper refused: Internal", 1111, true},
        {"recovered", false, state_reply(ServiceState::Idle), std::nullopt, 1111, false},
        {"recovered while connected", false, state_reply(ServiceState::TunActive), std::nullopt, 1111, true},
        {"recovery refused", false, refusal_reply(ErrorCode::RecoveryRequired),
         "tun-recovery-required: helper refused: RecoveryRequired", 1111, true},
        {"recovery odd", false, responses::Endpoint{1}, "helper sent an unexpected reply", 1111, true},
    };
    for (const auto& c : cases) {
        serve_answering([&c](const Request& request) -> Answer {
            if (std::holds_alternative<requests::Stop>(request) || std::holds_alternative<requests::Recover>(request)) {
                return c.answer;
            }
            return state_reply(ServiceState::TunActive);
        });
        // Besides checking the state, this call puts a connection in the pool; without it the
        // final has_connections check would have nothing to see closed or kept.
        ASSERT_TRUE(client_->tun_active()) << c.name;
        std::atomic<std::uint16_t> port{1111};
        const auto done = c.stop ? client_->stop(port) : client_->recover();
        EXPECT_EQ(done.has_value(), !c.error) << c.name;
        if (!done && c.error) {
            EXPECT_EQ(done.error(), *c.error) << c.name;
        }
        EXPECT_EQ(port.load(), c.port_after) << c.name;
        EXPECT_EQ(client_->has_connections(), c.connections_after) << c.name;
    }
}

// The result is a plain bool, so a refusal or a broken connection looks the same to the caller as
// an idle service. Starting does not count as active either.
TEST_P(HelperClientContract, TunIsActiveOnlyWhenTheServiceSaysSo) {
    const struct {
        const char* name;
        Answer status;
        bool active;
    } cases[] = {
        {"tun_active", state_reply(ServiceState::TunActive), true},
        {"idle", state_reply(ServiceState::Idle), false},
        {"starting", state_reply(ServiceState::Starting), false},
        {"recovery_required", state_reply(ServiceState::RecoveryRequired), false},
        {"refused", refusal_reply(ErrorCode::Internal), false},
        {"hung up", Hangup{}, false},
    };
    for (const auto& c : cases) {
        serve_answering([&c](const Request&) -> Answer { return c.status; });
        EXPECT_EQ(client_->tun_active(), c.active) << c.name;
    }
}

// An HTTP error status such as 404 is still a reply and is passed on with its body. Only a refusal
// by the service or a lost connection becomes a ControllerError: Rejected maps to
// invalid_configuration, NotReady and a hangup to unavailable.
TEST_P(HelperClientContract, ControllerRoutesTravelWholeAndComeBackAsTheCoreAnswered) {
    const mihomo::ControllerRoute route = mihomo::routes::SelectNode{"Proxy", "节点 1"};
    const struct {
        const char* name;
        Answer answer;
        std::expected<mihomo::ControllerReply, mihomo::ControllerError> result;
    } cases[] = {
        {"answered", responses::Controller{200, R"({"name":"节点 1"})"},
         mihomo::ControllerReply{200, R"({"name":"节点 1"})"}},
        {"answered with an error status", responses::Controller{404, "{}"}, mihomo::ControllerReply{404, "{}"}},
        {"not ready", refusal_reply(ErrorCode::NotReady), std::unexpected(mihomo::ControllerError::unavailable())},
        {"rejected", refusal_reply(ErrorCode::Rejected),
         std::unexpected(mihomo::ControllerError::invalid_configuration())},
        {"hung up", Hangup{}, std::unexpected(mihomo::ControllerError::unavailable())},
    };
    for (const auto& c : cases) {
        serve_answering([&](const Request& request) -> Answer {
            const auto* controller = std::get_if<requests::Controller>(&request);
            // Compares the decoded route with the one sent, including its non-ASCII node name. If
            // it changed on the way, the answered rows would get a refusal in place of their
            // reply.
            if (controller == nullptr || controller->route != route) return refusal_reply(ErrorCode::Internal);
            return c.answer;
        });
        EXPECT_EQ(client_->as_controller_transport()->request(route, {}), c.result) << c.name;
    }
}

}  // namespace corvent::helper
