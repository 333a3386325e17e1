// The controller client against a running (stand-in) core: every route, the
// status rule over a real HTTP exchange, the 16-wide close and the transport
// path the helper service uses.
#include <gtest/gtest.h>

#include <thread>

#include "corvent/base/json.hpp"
#include "corvent/mihomo/controller.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "loopback_origin.hpp"
#include "standin_harness.hpp"

namespace standin::testing {
namespace {

using namespace std::chrono_literals;
using corvent::mihomo::Controller;
using corvent::mihomo::ControllerClient;
using corvent::mihomo::ControllerError;
using corvent::mihomo::ControllerReply;
using corvent::mihomo::ControllerRoute;
using corvent::mihomo::ControllerTransport;
using corvent::mihomo::NodeDelay;
using corvent::mihomo::RouteMode;
using corvent::mihomo::RuleProviderStatus;
namespace routes = corvent::mihomo::routes;

// SetUp fills {rules} and {dead}; the other placeholders are still in the text given to
// StandinCore::start. The delays are chosen against the timeouts below: 30 ms fits into 2 s, 5000
// ms does not fit into 300 ms. "fast" comes first in the group and is its selection at start.
const char* kProfile = R"(mixed-port: {mixed}
external-controller: 127.0.0.1:{controller}
secret: {secret}
mode: rule
proxies:
  - {name: fast, type: ss, server: 127.0.0.1, port: 1, x-standin-delay: 30}
  - {name: slow, type: ss, server: 127.0.0.1, port: 1, x-standin-delay: 5000}
  - {name: broken, type: trojan, server: 127.0.0.1, port: 1, x-standin-fail: true}
  - {name: "香港 01/a", type: vless, server: 127.0.0.1, port: 1}
proxy-groups:
  - {name: My Proxy, type: select, proxies: [fast, slow, broken, "香港 01/a", DIRECT]}
hosts:
  local.test: 127.0.0.1
rule-providers:
  inline-set: {type: inline, behavior: domain, payload: [a.test, b.test, c.test]}
  remote-set: {type: http, behavior: domain, url: "http://127.0.0.1:{rules}/rules.yaml", path: ./rules/remote.yaml}
  dead-set: {type: http, behavior: domain, url: "http://127.0.0.1:{dead}/dead.yaml", path: ./rules/dead.yaml}
rules:
  - RULE-SET,inline-set,DIRECT
  - RULE-SET,remote-set,DIRECT
  - DOMAIN-SUFFIX,local.test,My Proxy
  - MATCH,DIRECT
)";

// What the helper service does with a pipe request: check the route, relay
// it to its own core and hand back status and body.
class RelayTransport : public ControllerTransport {
public:
    // Keeps its own client, through which the relayed requests reach the core.
    explicit RelayTransport(ControllerClient client) : client_(std::move(client)) {}
    std::expected<ControllerReply, ControllerError> request(const ControllerRoute& route,
                                                            std::stop_token stop) override {
        // A route that cannot be turned into a request is refused here, before anything is sent to
        // the core.
        const auto request = corvent::mihomo::route_request(route);
        if (!request) return std::unexpected(ControllerError::invalid_configuration());
        return Controller::relay(client_, *request, stop);
    }

private:
    ControllerClient client_;
};

// One running core with two controllers on it: `direct` talks to the controller port, `relayed`
// goes through RelayTransport. Both are built from the same client, so a test can change something
// on one path and read it back on the other. The fixture is built anew for each test, so changes
// do not leak between tests.
class ControllerAgainstCore : public ::testing::Test {
protected:
    void SetUp() override {
        // The origin for the rules is already listening, as members are built before SetUp runs.
        // The port for {dead} is merely a free one, so that download has nothing to reach.
        const auto profile = fill(kProfile, {{"rules", std::to_string(rules_origin.port())},
                                             {"dead", std::to_string(free_loopback_port())}});
        auto started = StandinCore::start(dir / "core", profile);
        // A fatal failure in SetUp makes GoogleTest skip the test body, which is why the tests use
        // `core`, `direct` and `relayed` without checking them.
        ASSERT_TRUE(started.has_value()) << started.error();
        core.emplace(std::move(*started));
        auto client = ControllerClient::create(core->controller_port(), StandinCore::kSecret, 20s);
        ASSERT_TRUE(client.has_value());
        // Only this controller gets its own default delay URL; `relayed` keeps the built-in one.
        // Delay tests that pass no URL therefore cover both.
        direct.emplace(Controller(*client).with_default_delay_url("https://127.0.0.1:9/generate_204"));
        relayed.emplace(Controller(std::make_shared<RelayTransport>(*client)));
    }

    // Opens a tunnel through the mixed port to the echo origin.
    std::unique_ptr<TestClient> open_tunnel(const std::string& host) {
        auto client = std::make_unique<TestClient>(core->mixed_port());
        client->send(socks5_connect_request(host, echo.port()));
        // Two bytes answer the SOCKS5 greeting and ten the CONNECT request with an IPv4 address: 2
        // + 10 = 12.
        EXPECT_EQ(client->receive(12).size(), 12u);
        // The echoed byte proves that the tunnel reaches the origin, and it gives every tunnel at
        // least one byte in each direction for the traffic totals.
        client->send("x");
        EXPECT_EQ(client->receive(1), "x");
        return client;
    }

    // Declared first and so destroyed last, after the core that works inside it.
    corvent::testing::TempDir dir;
    LoopbackOrigin echo;
    LoopbackOrigin rules_origin{std::string("HTTP/1.1 200 OK\r\nContent-Length: 27\r\nConnection: close\r\n\r\n"
                                            "payload:\n  - x.test\n  - y.test")};
    std::optional<StandinCore> core;
    std::optional<Controller> direct;
    std::optional<Controller> relayed;
};

TEST_F(ControllerAgainstCore, SelectsAndReadsGroupMembersOnBothPaths) {
    // Both passes run against the same core, so the first must leave the group as it found it.
    for (Controller* controller : {&*direct, &*relayed}) {
        EXPECT_EQ(controller->selected_member("GLOBAL").value(), "DIRECT");
        EXPECT_EQ(controller->selected_member("My Proxy").value(), "fast");
        // The name holds non-ASCII text, a space and a slash, all of which have to come back
        // unchanged.
        ASSERT_TRUE(controller->select_node("My Proxy", "香港 01/a").has_value());
        EXPECT_EQ(controller->selected_member("My Proxy").value(), "香港 01/a");
        // Three kinds of refusal: a node that is not in the group gives 400, an unknown group 404,
        // and a name with a line break is reported as invalid configuration instead of a status
        // from the core.
        EXPECT_EQ(controller->select_node("My Proxy", "nobody").error(), ControllerError::rejected(400));
        EXPECT_EQ(controller->selected_member("No Group").error(), ControllerError::rejected(404));
        EXPECT_EQ(controller->select_node("My Proxy", "a\nb").error(), ControllerError::invalid_configuration());
        // Back to the first selection, which the pass for the second controller expects.
        ASSERT_TRUE(controller->select_node("My Proxy", "fast").has_value());
    }
}

TEST_F(ControllerAgainstCore, DelayTestsReportDelayFailureAndTimeout) {
    EXPECT_EQ(direct->delay("fast", std::nullopt, 2s).value(), (NodeDelay{"fast", 30}));
    // A group is measured through its selected member, here "fast" with 30 ms, but the result
    // carries the group's name.
    EXPECT_EQ(relayed->delay("My Proxy", std::nullopt, 2s).value(), (NodeDelay{"My Proxy", 30}));
    EXPECT_EQ(direct->delay("broken", std::nullopt, 2s).error(), ControllerError::rejected(503));
    // The node would need 5000 ms and the limit is 300 ms, so the core answers 504, unlike the 503
    // of a node that fails.
    EXPECT_EQ(direct->delay("slow", std::nullopt, 300ms).error(), ControllerError::rejected(504));
    EXPECT_EQ(direct->delay("ghost", std::nullopt, 2s).error(), ControllerError::rejected(404));
    // A node can be broken and repaired while the core runs.
    EXPECT_EQ(core->request("PUT", "/x-standin/proxies/fast", R"({"fail":true})").first, 204);
    EXPECT_EQ(direct->delay("fast", std::nullopt, 2s).error(), ControllerError::rejected(503));
    // One request repairs the node and changes its delay; the next result must show 44 instead of
    // the profile's 30.
    EXPECT_EQ(core->request("PUT", "/x-standin/proxies/fast", R"({"fail":false,"delay":44})").first, 204);
    EXPECT_EQ(direct->delay("fast", "https://example.com/generate_204", 2s).value(), (NodeDelay{"fast", 44}));
}

TEST_F(ControllerAgainstCore, RouteModeFollowsTheCore) {
    EXPECT_EQ(direct->route_mode().value(), RouteMode::Rule);
    // Set on one path and read on the other, so the value must come from the core and not from the
    // controller object.
    ASSERT_TRUE(relayed->request(routes::SetRouteMode{RouteMode::Global}).has_value());
    EXPECT_EQ(direct->route_mode().value(), RouteMode::Global);
    // The core accepts this mode, but the client has no result for it and reports an invalid
    // response.
    EXPECT_EQ(core->request("PATCH", "/configs", R"({"mode":"direct"})").first, 204);
    EXPECT_EQ(direct->route_mode().error(), ControllerError::invalid_response());
}

TEST_F(ControllerAgainstCore, TrafficAndClosingConnectionsThroughAGroup) {
    std::vector<std::unique_ptr<TestClient>> through_group;
    // Twenty is more than the sixteen closes that run side by side, so closing them takes more
    // than one batch.
    for (int i = 0; i < 20; ++i) through_group.push_back(open_tunnel("local.test"));
    auto untouched = open_tunnel("127.0.0.1");  // MATCH, DIRECT

    const auto before = direct->traffic().value();
    // 20 tunnels through the group and 1 direct make 21, and each has carried at least one byte
    // both ways.
    EXPECT_EQ(before.connection_count, 21u);
    EXPECT_GE(before.upload_total, 21u);
    EXPECT_GE(before.download_total, 21u);

    // Nothing to close while the connections already use the node.
    EXPECT_EQ(direct->close_connections_via("My Proxy", "fast").value(), 0u);
    // A new selection leaves open tunnels on their old node. The second argument of
    // close_connections_via names the node whose connections may stay, so with "slow" the 20
    // tunnels still on "fast" are closed.
    ASSERT_TRUE(direct->select_node("My Proxy", "slow").has_value());
    EXPECT_EQ(relayed->close_connections_via("My Proxy", "slow").value(), 20u);
    for (auto& client : through_group) EXPECT_TRUE(client->closed_by_peer());

    const auto after = direct->traffic().value();
    EXPECT_EQ(after.connection_count, 1u);
    EXPECT_GE(after.upload_total, before.upload_total);  // totals survive closed connections
    // The tunnel that did not go through the group must still carry data.
    untouched->send("y");
    EXPECT_EQ(untouched->receive(1), "y");
}

TEST_F(ControllerAgainstCore, RuleProvidersAreCountedAndRefreshed) {
    std::vector<RuleProviderStatus> providers;
    // At most 500 pauses of 10 ms, so about five seconds plus the time of the requests.
    for (int i = 0; i < 500; ++i) {  // the first download runs after start-up
        providers = direct->rule_providers().value();
        // Index 2 is "remote-set", as the list is expected in the order dead, inline, remote. Its
        // count becomes 2 once the download is in.
        if (providers.size() == 3 && providers[2].rule_count == 2) break;
        std::this_thread::sleep_for(10ms);
    }
    // The last field is true just for the set whose download cannot succeed; its count stays 0.
    EXPECT_EQ(providers, (std::vector<RuleProviderStatus>{
                             {"dead-set", 0, true}, {"inline-set", 3, false}, {"remote-set", 2, false}}));
    EXPECT_TRUE(std::filesystem::exists(core->work_dir() / "rules" / "remote.yaml"));

    EXPECT_TRUE(relayed->request(routes::UpdateRuleProvider{"remote-set"}).has_value());
    // A known provider that cannot be fetched gives 503, an unknown name 404.
    EXPECT_EQ(direct->request(routes::UpdateRuleProvider{"dead-set"}).error(), ControllerError::rejected(503));
    EXPECT_EQ(direct->request(routes::UpdateRuleProvider{"missing"}).error(), ControllerError::rejected(404));
}

TEST_F(ControllerAgainstCore, StalledOrStoppedCoreFailsWithTimeoutThenUnavailable) {
    // A limit of 300 ms is well below the stall of 1000 ms, so this client gives up while the core
    // is still silent.
    auto impatient = Controller(ControllerClient::create(core->controller_port(), StandinCore::kSecret, 300ms).value());
    EXPECT_EQ(core->request("POST", "/x-standin/stall", R"({"ms":1000})").first, 204);
    EXPECT_EQ(impatient.route_mode().error(), ControllerError::timeout());

    // Its 20 s outlast the rest of the stall, so the answer is the refusal of the secret and not
    // another timeout.
    auto wrong_secret = Controller(ControllerClient::create(core->controller_port(), "nope", 20s).value());
    EXPECT_EQ(wrong_secret.route_mode().error(), ControllerError::rejected(401));

    EXPECT_EQ(core->request("POST", "/x-standin/exit", R"({"code":0})").first, 204);
    // The process must be gone before the next calls, or they could still reach the controller.
    // This part comes last because nothing can be asked of the core afterwards.
    EXPECT_EQ(core->wait_for_exit(10s), 0);
    EXPECT_EQ(direct->route_mode().error(), ControllerError::unavailable());
    EXPECT_EQ(relayed->traffic().error(), ControllerError::unavailable());
}

}  // namespace
}  // namespace standin::testing
