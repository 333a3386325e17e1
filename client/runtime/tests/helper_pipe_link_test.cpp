/*
 * Drives the pipe link against a scripted in-memory service and checks both what the link returns
 * and which requests reach the service. The script records request types in order, including the
 * greetings, so the tests can see when a connection is reused and when a new one is opened. The
 * TUN test also follows the port that start and stop publish through a shared atomic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "corvent/client_runtime/helper_pipe_link.hpp"
#include "corvent/helper/testing/in_memory_endpoint.hpp"

namespace corvent::client_runtime {
namespace {

using helper::testing::Answer;
using helper::testing::Hangup;
using helper::testing::InMemoryHelperEndpoint;
using helper::testing::refusal_reply;
using helper::testing::ServiceScript;
using helper::testing::state_reply;
using ServiceState = helper::ServiceState;
using ErrorCode = helper::ErrorCode;

// A link over the pipe client to a service that answers every request but
// "hello" with `answer`.
struct LinkedService {
    explicit LinkedService(std::function<Answer(const helper::Request&)> answer)
        : script(std::make_shared<ServiceScript>(ServiceScript::greeting_then(std::move(answer)))),
          link(helper::HelperClient::create(std::make_shared<InMemoryHelperEndpoint>(script),
                                            helper::HelperDeadlines{}, true),
               helper::HelperIdentity{}) {}

    // Declared before the link because the link's endpoint is built from it; the tests read the
    // recorded requests here.
    std::shared_ptr<ServiceScript> script;
    HelperPipeLink link;
};

TEST(HelperPipeLink, StatusSucceedsForAnyReply) {
    const struct {
        const char* name;
        Answer answer;
        std::optional<std::string> error;
    } cases[] = {
        {"state", state_reply(ServiceState::RecoveryRequired), std::nullopt},
        {"refusal", refusal_reply(ErrorCode::Internal), std::nullopt},
        {"no reply", Hangup{}, "the helper refused the connection or spoke an incompatible protocol"},
    };
    for (const auto& c : cases) {
        LinkedService service([&c](const helper::Request&) { return c.answer; });
        // Only a missing reply is an error. A refusal or a pending recovery still proves that the
        // service is there.
        const auto status = service.link.request_status();
        EXPECT_EQ(status.has_value(), !c.error) << c.name;
        if (!status && c.error) {
            EXPECT_EQ(status.error(), *c.error) << c.name;
        }
        EXPECT_EQ(service.script->request_types(), (std::vector<std::string>{"hello", "status"})) << c.name;
    }
}

TEST(HelperPipeLink, TunConnectionLifeCycleTravelsThroughThePipe) {
    // The service's whole state: startTun sets it, stop clears it, and the status reply is derived
    // from it.
    bool active = false;
    LinkedService service([&active](const helper::Request& request) -> Answer {
        if (std::holds_alternative<helper::requests::StartTun>(request)) active = true;
        if (std::holds_alternative<helper::requests::Stop>(request)) active = false;
        if (std::holds_alternative<helper::requests::Endpoint>(request)) return helper::responses::Endpoint{7891};
        if (std::holds_alternative<helper::requests::Controller>(request)) {
            return helper::responses::Controller{200, R"({"mode":"rule"})"};
        }
        return state_reply(active ? ServiceState::TunActive : ServiceState::Idle);
    });
    std::atomic<std::uint16_t> port{0};

    ASSERT_TRUE(service.link.start_tun("mixed-port: 1", port));
    // The port comes from the endpoint reply, not from the profile's mixed-port of 1.
    EXPECT_EQ(port.load(), 7891);
    EXPECT_TRUE(service.link.tun_active());
    EXPECT_EQ(service.link.as_controller_transport()->request(mihomo::routes::RouteMode{}, {}),
              (mihomo::ControllerReply{200, R"({"mode":"rule"})"}));
    ASSERT_TRUE(service.link.stop(port));
    EXPECT_EQ(port.load(), 0);
    EXPECT_FALSE(service.link.tun_active());
    EXPECT_TRUE(service.link.recover());
    // Three greetings mean three connections. The controller request opens a second one beside the
    // first, stop travels on an open one, and the new hello after it shows that stopping dropped
    // the pooled connections.
    EXPECT_EQ(service.script->request_types(),
              (std::vector<std::string>{"hello", "startTun", "endpoint", "status", "hello", "controller", "stop",
                                        "hello", "status", "recover"}));
}

TEST(HelperPipeLink, RefusedTunStartKeepsTheEnginesPrefix) {
    LinkedService service([](const helper::Request&) -> Answer { return refusal_reply(ErrorCode::NotReady); });
    std::atomic<std::uint16_t> port{1};
    EXPECT_EQ(service.link.start_tun("mixed-port: 1", port),
              std::unexpected(std::string("tun-not-ready: helper refused: NotReady")));
    // A refused start leaves the caller's port as it was.
    EXPECT_EQ(port.load(), 1);
}

}  // namespace
}  // namespace corvent::client_runtime
