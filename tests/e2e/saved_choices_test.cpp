// The user's saved node choices and route mode reach the core of every new
// connection: the first one, one after a reconnect, and one a later client
// start makes from the same work folder.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e_fixture.hpp"
#include "standin_state.hpp"
#include "user_settings_cases.hpp"

namespace corvent::e2e {
namespace {

using client_runtime::RouteMode;
using runtime::ConnectionMode;
using runtime::RuntimePhase;

// "Proxy" is the main group and nests "Region". The core's own default in
// every group (its first member; "DIRECT" in "GLOBAL") differs from every
// choice saved below, so the core shows a saved choice only when the client
// sent it. "Stream" has a saved choice the subscription dropped.
constexpr std::string_view kProfile =
    "proxies:\n"
    "  - {name: hk-1, type: http, server: 127.0.0.1, port: 9, x-standin-delay: 20}\n"
    "  - {name: jp-1, type: socks5, server: 127.0.0.1, port: 9, x-standin-delay: 30}\n"
    "  - {name: us-1, type: http, server: 127.0.0.1, port: 9, x-standin-delay: 40}\n"
    "proxy-groups:\n"
    "  - {name: Proxy, type: select, proxies: [DIRECT, Region, jp-1]}\n"
    "  - {name: Region, type: select, proxies: [jp-1, hk-1]}\n"
    "  - {name: Media, type: select, proxies: [hk-1, us-1]}\n"
    "  - {name: Stream, type: select, proxies: [jp-1, us-1]}\n"
    "rules:\n"
    "  - MATCH,Proxy\n";

// What the user chose, group by group, as the node pages save it.
const std::map<std::string, std::string> kSaved = {
    {"Proxy", "Region"}, {"Region", "hk-1"}, {"Media", "us-1"}, {"GLOBAL", "us-1"}, {"Stream", "gone-node"}};

// Whom the core has in use: every saved choice the profile still accepts;
// the dropped one leaves the core's default.
const std::map<std::string, std::string> kInUse = {
    {"Proxy", "Region"}, {"Region", "hk-1"}, {"Media", "us-1"}, {"GLOBAL", "us-1"}, {"Stream", "jp-1"}};

class SavedChoices : public EndToEndTest {
protected:
    // Connects in `mode` and checks, right as connect returns, that the core
    // routes globally with the saved choices in use.
    void connect_and_expect_choices(ConnectionMode mode) {
        RuntimeAppState& s = *state;
        auto connected = s.connect(in_mode(mode), RuntimeProfile{"e2e", std::string(kProfile)});
        ASSERT_TRUE(connected) << explain(connected.error(), s);
        EXPECT_EQ(connected->phase, RuntimePhase::connected(mode));
        EXPECT_EQ(connected->active_node, "hk-1");
        const auto core = read_standin_state(s.controller_port(), s.controller_secret());
        ASSERT_TRUE(core) << "the core's state could not be read";
        EXPECT_EQ(core->mode, "global");
        EXPECT_EQ(core->selections, kInUse);
        EXPECT_EQ(s.lost_selections(), std::vector<std::string>{"gone-node"});
    }

    void disconnect() {
        auto stopped = state->disconnect();
        ASSERT_TRUE(stopped) << explain(stopped.error(), *state);
        EXPECT_EQ(phase_of(*stopped), "disconnected: Disconnected");
    }
};

TEST_F(SavedChoices, AreAppliedOnConnectAfterAReconnectAndByTheNextClientStart) {
    use_user_settings(manual_proxy());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(start_state());
    for (const auto& [group, node] : kSaved) state->selections().save(group, node);
    state->route_mode().set(RouteMode::Global);

    {
        SCOPED_TRACE("first connect");
        ASSERT_NO_FATAL_FAILURE(connect_and_expect_choices(ConnectionMode::SystemProxy));
        expect_windows_points_at(state->mixed_port());
        disconnect();
        expect_user_settings_back();
    }
    {
        SCOPED_TRACE("reconnect");
        ASSERT_NO_FATAL_FAILURE(connect_and_expect_choices(ConnectionMode::LocalProxy));
        disconnect();
    }
    {
        SCOPED_TRACE("next client start on the same work folder");
        state.reset();
        ASSERT_TRUE(start_state());
        EXPECT_EQ(state->route_mode().get(), RouteMode::Global);
        ASSERT_NO_FATAL_FAILURE(connect_and_expect_choices(ConnectionMode::SystemProxy));
        disconnect();
        expect_user_settings_back();
    }
}

}  // namespace
}  // namespace corvent::e2e
