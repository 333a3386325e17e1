// A connection state that is not isolated, over a machine in memory: the
// start-up recovery of the system proxy and the TUN journal, the port scans
// from the stored preferred port and from 9090, and the port setting.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <vector>

#include "corvent/client_runtime/port_scan.hpp"
#include "runtime_test_support.hpp"

namespace corvent::client_runtime {
namespace {

using corvent::testing::read_text;
using corvent::testing::write_text;
using runtime::ConnectionMode;
using runtime::EventKind;
using runtime::RuntimePhase;

class MachineStateTest : public ::testing::Test {
protected:
    std::expected<RuntimeAppState, std::string> create() {
        return RuntimeAppState::create(core_fixture_dir(), work, false, seams.seams());
    }
    // Makes the folder itself, since it is called before create() has had a chance to.
    void store_port_file(const std::string& text) {
        std::filesystem::create_directories(work);
        write_text(work / "proxy-port.json", text);
    }

    corvent::testing::TempDir dir;
    std::filesystem::path work = dir / "runtime";
    TestSeams seams;
};

TEST_F(MachineStateTest, TheStoredPortStartsTheMixedPortScan) {
    // 20000 is used and the unknown key beside it is ignored. 80 lies below the lowest allowed
    // port, 1024, and the last file has no port at all, so both fall back to 7899.
    const struct {
        const char* file;
        std::uint16_t preferred;
    } cases[] = {
        {R"({"port":20000,"x":1})", 20000},
        {R"({"port":80})", 7899},
        {R"({"x":1})", 7899},
    };
    for (const auto& c : cases) {
        store_port_file(c.file);
        auto state = create();
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ(state->preferred_port(), c.preferred) << c.file;
        // The bounds leave room for a preferred port that another program holds: with a range of
        // 128, a scan from 7899 may end anywhere up to 8027.
        EXPECT_GE(state->mixed_port(), c.preferred) << c.file;
        EXPECT_LE(state->mixed_port(), c.preferred + kPortScanRange) << c.file;
        EXPECT_GE(state->controller_port(), 9090) << c.file;
        EXPECT_NE(state->controller_port(), state->mixed_port()) << c.file;
        EXPECT_EQ(seams.tun->calls(), std::vector<std::string>{"reconcile"}) << c.file;
        // The seams outlive each case's state, so without this the second case would see two
        // "reconcile" calls.
        seams.tun->clear_calls();
    }
}

TEST_F(MachineStateTest, TheControllerPortNeverTakesTheMixedPort) {
    // 9090 is also where the controller's scan starts, so both scans want the same port first.
    store_port_file(R"({"port":9090})");
    auto state = create();
    ASSERT_TRUE(state) << state.error();
    EXPECT_NE(state->controller_port(), state->mixed_port());
    EXPECT_GE(state->controller_port(), 9090);
}

TEST_F(MachineStateTest, AScanWithEveryPortTakenNamesItsStart) {
    asio::io_context io;
    // The acceptors have to stay open until create() has scanned. They are declared after `io`, so
    // they are destroyed before the context they use.
    std::vector<asio::ip::tcp::acceptor> held;
    // Both ends are included: 7899 to 8027 is 129 ports.
    for (std::uint16_t port = 7899; port <= 7899 + kPortScanRange; ++port) {
        asio::ip::tcp::acceptor acceptor(io);
        asio::error_code ec;
        acceptor.open(asio::ip::tcp::v4(), ec);
        // A port that something else already holds fails here and is skipped. It is taken all the
        // same, so the scan still finds nothing free.
        if (!ec) acceptor.bind({asio::ip::address_v4::loopback(), port}, ec);
        if (!ec) acceptor.listen(1, ec);
        if (!ec) held.push_back(std::move(acceptor));
    }
    auto state = create();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), "没有找到可用的本机端口（起始端口 7899，扫描范围 128）");
}

TEST_F(MachineStateTest, AnUnreconciledTunJournalKeepsTheEngineInRecovery) {
    // Queued before create(), which runs the reconcile that receives this failure.
    seams.tun->reconcile_results.push(
        std::unexpected(runtime::TunFailure{runtime::TunFailureKind::RestoreRequired, "上次 TUN 会话的接口或路由仍待确认", true}));
    auto state = create();
    ASSERT_TRUE(state) << state.error();
    const auto event = state->engine().snapshot();
    EXPECT_EQ(event.phase, RuntimePhase::recovery_required(ConnectionMode::Tun, "上次 TUN 会话的接口或路由仍待确认"));
    EXPECT_EQ(event.event_kind, EventKind::TunRestoreRequired);
    // The session awaiting recovery is a TUN one, yet a LocalProxy connect is refused too: the
    // recovery phase blocks the engine as a whole, not one mode.
    auto connected = state->connect(ConnectRequest{ConnectionMode::LocalProxy, std::nullopt}, standin_profile());
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), (ConnectionError{EventKind::TunRestoreRequired, true}));
    // A stop restores the session, and then connects go ahead.
    auto stopped = state->disconnect();
    ASSERT_TRUE(stopped) << stopped.error().to_json().dump();
    EXPECT_EQ(stopped->event_kind, EventKind::TunRestored);
    // One call from the start and one from the stop, so the refused connect did not reach the TUN.
    EXPECT_EQ(seams.tun->calls(), (std::vector<std::string>{"reconcile", "restore"}));
}

TEST_F(MachineStateTest, AFailedStartupRestoreKeepsTheEngineInRecoveryUntilAStopRestores) {
    // The journal cannot be read at start-up, then can.
    seams.machine->registry.fail(winproxy::testing::RegistryOp::OpenKey, winproxy::kRecoveryJournalKey,
                                 winproxy::testing::kAny, 5, 1);
    auto state = create();
    ASSERT_TRUE(state) << state.error();
    const auto event = state->engine().snapshot();
    ASSERT_TRUE(event.phase.is(RuntimePhase::Kind::RecoveryRequired));
    EXPECT_EQ(event.phase.mode, ConnectionMode::SystemProxy);
    EXPECT_TRUE(event.message.starts_with("system proxy recovery failed during startup: ")) << event.message;
    EXPECT_EQ(event.event_kind, EventKind::ProxyRestoreRequired);

    auto connected = state->connect(ConnectRequest{ConnectionMode::LocalProxy, std::nullopt}, standin_profile());
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), (ConnectionError{EventKind::ProxyRestoreRequired, true}));

    auto stopped = state->disconnect();
    ASSERT_TRUE(stopped) << stopped.error().to_json().dump();
    EXPECT_EQ(stopped->phase, RuntimePhase::disconnected());
    // The same request that was refused above now succeeds, with the stop as the one step between
    // them.
    ASSERT_TRUE(state->connect(ConnectRequest{ConnectionMode::LocalProxy, std::nullopt}, standin_profile()));
    ASSERT_TRUE(state->disconnect());
}

TEST_F(MachineStateTest, ThePortSettingTakesEffectAtTheNextStart) {
    auto state = create();
    ASSERT_TRUE(state) << state.error();
    const auto mixed = state->mixed_port();
    // 1023 and 1024 sit on either side of the lower limit. The refused value must leave no file
    // behind.
    auto low = state->set_proxy_port(1023);
    ASSERT_FALSE(low);
    EXPECT_EQ(low.error(), "端口需在 1024–65535 之间。");
    EXPECT_FALSE(std::filesystem::exists(work / "proxy-port.json"));

    auto changed = state->set_proxy_port(1024);
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(changed->preferred_port, 1024);
    // The new preference is reported at once, but the running state keeps the mixed port it
    // started with.
    EXPECT_EQ(changed->mixed_port, mixed);
    EXPECT_FALSE(changed->isolated_validation);
    EXPECT_EQ(read_text(work / "proxy-port.json"), R"({"port":1024})");
}

}  // namespace
}  // namespace corvent::client_runtime
