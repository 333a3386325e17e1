// The back end with the stand-in core as the data folder's "mihomo.exe". No
// TUN adapter exists here; the scripted network shows the core's adapter for
// as long as the core's controller port accepts connections, so the session
// sees the adapter come with the core and go with it.
#include <gtest/gtest.h>

#include <asio.hpp>

#include "corvent/base/utf.hpp"
#include "prepare_fixture.hpp"

namespace corvent::helper::testing {
namespace {

// Tries a real connection to the loopback address and drops it on return. The error argument turns
// a refused connection into false instead of an exception.
bool port_accepts(std::uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::error_code error;
    socket.connect({asio::ip::address_v4::loopback(), port}, error);
    return !error;
}

class BackEndWithStandInCore : public PreparedDataDir {
protected:
    bool runs_core() const override { return true; }

    // Keeps the back end in the fixture, so the returned reference stays good until TearDown or
    // another call to this.
    CoreBackend& prepared() {
        auto made = prepare();
        EXPECT_TRUE(made) << (made ? "" : made.error().display());
        backend_ = std::move(*made);
        return *backend_;
    }

    // The adapter appears with the core and goes with it.
    void adapter_follows_core() {
        // Needs prepared() to have run, since the port is chosen during preparation. The lambda
        // keeps its own copy of the number and so does not depend on the back end staying alive.
        const std::uint16_t port = backend_->profile_settings().controller_port;
        // The port is tried again for each snapshot, so the adapter shows up once the core listens
        // and vanishes when it exits, with no further step by the test.
        tun_.network.set_source([port] { return port_accepts(port) ? tun_adapter_up() : tun::NetworkSnapshot{}; });
    }

    std::filesystem::path run_dir() const { return data_dir_ / "run"; }
};

mihomo::ControllerRequest selected_member_of(std::string group) {
    return *mihomo::route_request(mihomo::ControllerRoute{mihomo::routes::SelectedMember{std::move(group)}});
}

// One full session with a real process: the profile is written, the core launched, controller
// requests relayed, and everything taken down again.
TEST_F(BackEndWithStandInCore, RunsTheSanitisedProfileRelaysTheControllerAndStops) {
    auto& backend = prepared();
    adapter_follows_core();
    const auto settings = backend.profile_settings();

    ASSERT_TRUE(backend.start_tun(kClientProfile));
    EXPECT_EQ(backend.state(), ServiceState::TunActive);
    EXPECT_EQ(backend.endpoint(), std::optional<std::uint16_t>(settings.mixed_port));

    // Read while the core is running, because stop() deletes the file.
    const std::string profile = read_text(run_dir() / "config.yaml");
    EXPECT_NE(profile.find("mixed-port: " + std::to_string(settings.mixed_port)), std::string::npos) << profile;
    EXPECT_NE(profile.find("127.0.0.1:" + std::to_string(settings.controller_port)), std::string::npos) << profile;
    EXPECT_NE(profile.find(settings.controller_secret), std::string::npos) << profile;
    // What the sanitiser adds.
    EXPECT_NE(profile.find("geo-auto-update: false"), std::string::npos) << profile;
    EXPECT_NE(profile.find("device: quendara-TUN"), std::string::npos) << profile;
    EXPECT_EQ(profile.find("0.0.0.0:9090"), std::string::npos) << profile;

    const auto starts = launcher_.starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].executable, data_dir_ / "mihomo.exe");
    EXPECT_EQ(starts[0].working_dir, run_dir());
    // Comparing the whole list also rules out any other entry; the core is given the run folder as
    // its one extra path.
    EXPECT_EQ(starts[0].environment,
              (std::vector<mihomo::EnvironmentEntry>{{"SAFE_PATHS", utf::path_to_utf8(run_dir())}}));

    auto handle = backend.controller();
    ASSERT_TRUE(handle);
    const auto missing = (*handle)->request(selected_member_of("no-such-group"));
    ASSERT_TRUE(missing);
    // An unknown group is still a successful relay: the core's 404 reaches the caller as a status
    // and is not turned into an error.
    EXPECT_EQ(missing->status, 404);
    const auto found = (*handle)->request(selected_member_of("g"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, 200);
    // The client profile's group g has the single member a, so that is the name the core has to
    // report.
    EXPECT_NE(found->body.find("\"a\""), std::string::npos) << found->body;

    ASSERT_TRUE(backend.stop());
    EXPECT_EQ(backend.state(), ServiceState::Idle);
    EXPECT_FALSE(std::filesystem::exists(run_dir() / "config.yaml"));
    // The closed port shows that the core itself is gone, beyond what the back end says about its
    // state.
    EXPECT_FALSE(port_accepts(settings.controller_port));
    // A handle kept past the stop finds no controller.
    EXPECT_EQ((*handle)->request(selected_member_of("g")).error(), ErrorCode::NotReady);
}

// adapter_follows_core() is left out on purpose, so the core comes up but the network never shows
// its adapter. The start has to give up by itself, stop the core it launched and return to Idle.
TEST_F(BackEndWithStandInCore, AnAdapterThatNeverComesEndsTheStartNotReady) {
    auto& backend = prepared();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(backend.start_tun(kClientProfile).error(), ErrorCode::NotReady);
    // An upper bound well above the fixture's shortened waits; it catches a start that hangs
    // without depending on exact timing.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    EXPECT_EQ(backend.state(), ServiceState::Idle);
    // The core was really launched once, so the closed port below means it was stopped again and
    // not that it never ran.
    EXPECT_EQ(launcher_.starts().size(), 1u);
    EXPECT_FALSE(port_accepts(backend.profile_settings().controller_port));
    EXPECT_FALSE(std::filesystem::exists(run_dir() / "config.yaml"));
    // The log stays in the run folder after the profile beside it has been removed.
    const std::string log = read_text(run_dir() / "helper.log");
    EXPECT_NE(log.find("start_tun failed after"), std::string::npos);
    EXPECT_NE(log.find("TunNotReady(TunFailure { kind: NotReady"), std::string::npos) << log;
    // Here the secret is the random one made during preparation, so it is taken from the settings
    // and not from a constant.
    EXPECT_EQ(log.find(backend.profile_settings().controller_secret), std::string::npos);
    EXPECT_EQ(log.find(kNodePassword), std::string::npos);
}

}  // namespace
}  // namespace corvent::helper::testing
