// TUN connections through the helper service link: the double stands for
// the pipe client and the service, and relays controller requests to a
// stand-in core this test runs in the service's place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "standin_harness.hpp"
#include "runtime_test_support.hpp"

namespace corvent::client_runtime {
namespace {

using ::testing::ElementsAre;
using runtime::ConnectionMode;
using runtime::EventKind;
using runtime::RuntimePhase;

// TUN needs the subscription's DNS.
const std::string kTunProfile = std::string(kStandinProfile) + "dns: {enable: true, nameserver: [223.5.5.5]}\n";

class HelperConnectTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto core = standin::testing::StandinCore::start(
            dir / "service-core",
            "mixed-port: {mixed}\nexternal-controller: 127.0.0.1:{controller}\nsecret: {secret}\n" + kTunProfile);
        ASSERT_TRUE(core) << core.error();
        service_core.emplace(std::move(*core));
        seams.helper = std::make_shared<testing::FakeHelper>();
        seams.helper->service_mixed_port = service_core->mixed_port();
        seams.helper->relay_to(*mihomo::ControllerClient::create(
            service_core->controller_port(), standin::testing::StandinCore::kSecret,
            mihomo::ControllerClient::kRequestTimeout));
        auto created = RuntimeAppState::create(core_fixture_dir(), dir / "runtime", false, seams.seams());
        ASSERT_TRUE(created) << created.error();
        state.emplace(std::move(*created));
    }

    std::expected<runtime::RuntimeEvent, ConnectionError> connect(ConnectionMode mode) {
        return state->connect(ConnectRequest{mode, std::nullopt}, RuntimeProfile{"Halvera", kTunProfile});
    }
    json::Json service_selections() const {
        auto [status, body] = service_core->request("GET", "/x-standin/state");
        auto parsed = json::parse_strict(body);
        return status == 200 && parsed ? (*parsed)["selections"] : json::Json();
    }

    corvent::testing::TempDir dir;
    std::optional<standin::testing::StandinCore> service_core;
    TestSeams seams;
    std::optional<RuntimeAppState> state;
};

TEST_F(HelperConnectTest, AReadyHelperRunsTheConnectionAndCarriesEveryControllerRequest) {
    state->selections().save("Proxy", "Region");
    state->selections().save("Region", "hk-1");
    auto connected = connect(ConnectionMode::Tun);
    ASSERT_TRUE(connected) << connected.error().to_json().dump();
    EXPECT_EQ(connected->phase, RuntimePhase::connected(ConnectionMode::Tun));
    EXPECT_EQ(connected->active_node, "hk-1");
    // Preflight first (the saved path, then the warm-up), all through the link.
    const auto calls = seams.helper->calls();
    ASSERT_GE(calls.size(), 5u);
    EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 5),
                ElementsAre("status", "start_tun", "controller:selectNode", "controller:selectNode",
                            "controller:delay"));
    EXPECT_EQ(service_selections()["Region"], "hk-1");
    ASSERT_EQ(seams.helper->started_profiles().size(), 1u);
    EXPECT_NE(seams.helper->started_profiles()[0].find("tun:"), std::string::npos);
    // The service's port is the one the page sees.
    EXPECT_EQ(state->environment().mixed_port, service_core->mixed_port());
    EXPECT_TRUE(state->helper_in_use());
    EXPECT_TRUE(state->platform().core_started_through_helper());
    EXPECT_EQ(seams.tun->calls(), std::vector<std::string>{"reconcile"});

    seams.helper->clear_calls();
    auto stopped = state->disconnect();
    ASSERT_TRUE(stopped) << stopped.error().to_json().dump();
    EXPECT_THAT(seams.helper->calls(), ElementsAre("stop", "recover"));
    EXPECT_EQ(state->environment().mixed_port, state->mixed_port());
    EXPECT_FALSE(state->platform().core_started_through_helper());
}

TEST_F(HelperConnectTest, AFailedRecoverLeavesATunRecovery) {
    ASSERT_TRUE(connect(ConnectionMode::Tun));
    seams.helper->recover_results.push(std::unexpected(std::string("helper refused: Internal")));
    auto stopped = state->disconnect();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), (ConnectionError{EventKind::TunRestoreRequired, true}));
    EXPECT_EQ(state->engine().snapshot().phase,
              RuntimePhase::recovery_required(ConnectionMode::Tun, "helper refused: Internal"));
    auto shut = state->shutdown();
    ASSERT_TRUE(shut) << shut.error();  // the next recover succeeds
}

TEST_F(HelperConnectTest, WithoutAReadyHelperTunNeedsElevation) {
    seams.helper->status_results.always(std::unexpected(std::string("the helper service is not installed or access was denied")));
    const auto endpoint_before = state->controller_endpoint().default_delay_url();
    auto refused = connect(ConnectionMode::Tun);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (ConnectionError{EventKind::PermissionRequired, false}));
    EXPECT_EQ(state->engine().current_generation(), 0u);

    // Elevated, the client's own process runs the TUN session.
    seams.elevated->store(true);
    auto connected = connect(ConnectionMode::Tun);
    ASSERT_TRUE(connected) << connected.error().to_json().dump();
    EXPECT_EQ(seams.tun->calls(), (std::vector<std::string>{"reconcile", "prepare", "preflight"}));
    EXPECT_FALSE(state->platform().core_started_through_helper());
    EXPECT_FALSE(state->helper_in_use());
    EXPECT_THAT(seams.helper->calls(), ElementsAre("status", "status"));
    ASSERT_TRUE(state->disconnect());
    EXPECT_EQ(seams.tun->calls().back(), "restore");
}

// A disconnect still busy in the helper's stop while the next connect has
// already asked the helper and the elevation: the disconnect finishes
// against the connection it is stopping, so the helper gets the recover.
TEST_F(HelperConnectTest, ADisconnectHeldInTheHelperStopStillRecoversThroughTheHelper) {
    ASSERT_TRUE(connect(ConnectionMode::Tun));
    auto stop_gate = seams.helper->hold("stop");
    auto stopping = std::async(std::launch::async, [&] { return state->disconnect(); });
    stop_gate->wait_entered();

    // The next connect finds the helper not ready and gets as far as asking
    // for elevation, the last step before it waits for the operation lock.
    seams.helper->status_results.push(std::unexpected(std::string("the helper service did not become ready in time")));
    seams.elevated->store(true);
    const int asked_before = seams.elevation_questions->load();
    auto connecting = std::async(std::launch::async, [&] { return connect(ConnectionMode::Tun); });
    while (seams.elevation_questions->load() == asked_before) {
        ASSERT_EQ(connecting.wait_for(std::chrono::milliseconds(2)), std::future_status::timeout);
    }

    stop_gate->release();
    auto stopped = stopping.get();
    ASSERT_TRUE(stopped) << stopped.error().to_json().dump();
    auto connected = connecting.get();
    ASSERT_TRUE(connected) << connected.error().to_json().dump();
    const auto calls = seams.helper->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "recover"), calls.end());
    EXPECT_EQ(seams.tun->calls(), (std::vector<std::string>{"reconcile", "prepare", "preflight"}));
}

}  // namespace
}  // namespace corvent::client_runtime
