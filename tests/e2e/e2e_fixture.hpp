#pragma once
// Shared set-up of the end-to-end cases: the machine (under Wine the
// prefix's real Internet Settings), the user's own values kept aside and put
// back at the end, the client's connection state over the core folder the
// build made, and the checks every case makes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "corvent/client_runtime/desktop_platform.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"
#include "corvent/runtime/connection_runtime.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "corvent/winproxy/recovery_journal.hpp"
#include "internet_settings_state.hpp"
#include "loopback_traffic.hpp"
#include "machine_seams.hpp"
#include "recording_launcher.hpp"
#include "test_machine.hpp"

namespace corvent::e2e {

using namespace std::chrono_literals;
using client_runtime::ConnectRequest;
using client_runtime::RuntimeAppState;
using client_runtime::RuntimeProfile;

// Generous bound: under Wine on a busy machine a start takes seconds.
inline constexpr std::chrono::milliseconds kBound = 60s;

// A subscription as the profile store commits it: nodes and a group, no rules
// of its own, so the rendered profile sends loopback traffic DIRECT.
inline constexpr std::string_view kCommittedProfile =
    "proxies:\n"
    "  - {name: node-a, type: http, server: 127.0.0.1, port: 9}\n"
    "  - {name: node-b, type: socks5, server: 127.0.0.1, port: 9}\n"
    "proxy-groups:\n"
    "  - {name: Proxy, type: select, proxies: [node-a, node-b, DIRECT]}\n";

inline RuntimeProfile committed_profile(std::string_view text = kCommittedProfile) {
    return RuntimeProfile{"e2e", std::string(text)};
}

inline ConnectRequest in_mode(std::optional<runtime::ConnectionMode> mode) { return ConnectRequest{mode, std::nullopt}; }

inline const std::expected<bool, std::uint32_t> kNoJournal{false};
inline const std::expected<bool, std::uint32_t> kJournalKept{true};

// Polls `condition` until it holds or `bound` passed; its last answer.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds bound = kBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

inline std::string phase_of(const runtime::RuntimeEvent& event) {
    return std::string(runtime::phase_word(event.phase.kind)) + ": " + event.message;
}

// A failed connect or disconnect as the page would see it, with the engine's
// last message beside it.
inline std::string explain(const client_runtime::ConnectionError& error, const RuntimeAppState& state) {
    return error.to_json().dump() + " / " + phase_of(state.engine().snapshot());
}

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings a dead run of this suite left applied go back first, so
        // every case starts from the user's own values and no journal.
        auto recovered = machine.system_proxy().restore();
        ASSERT_TRUE(recovered) << recovered.error().display();
        auto original = read_internet_settings(machine.registry());
        ASSERT_TRUE(original) << "Win32 error " << original.error();
        original_ = *original;
        ASSERT_EQ(journal_present(machine.registry()), kNoJournal);
    }

    void TearDown() override {
        state.reset();  // ends a core that is still running
        // Leave the user's settings as they were, whatever the case did.
        (void)machine.system_proxy().restore();
        (void)winproxy::RecoveryJournal::clear(machine.registry());
        (void)write_internet_settings(machine.registry(), original_);
    }

    // The client's start: a connection state over the machine, the core
    // folder and `work_dir`.
    std::expected<RuntimeAppState, std::string> create_state(const std::filesystem::path& work_dir,
                                                             bool isolated = false) {
        return RuntimeAppState::create(core_folder(), work_dir, isolated, machine_seams(machine, launcher));
    }

    // As create_state, kept in `state` (the one before goes first); the work
    // folder defaults to one of the case's own. False, with the failure
    // recorded, when the start failed.
    [[nodiscard]] bool start_state(bool isolated = false) { return start_state_in(work_dir(), isolated); }
    [[nodiscard]] bool start_state_in(const std::filesystem::path& work_dir, bool isolated = false) {
        state.reset();
        auto created = create_state(work_dir, isolated);
        if (!created) {
            ADD_FAILURE() << "the connection state did not start: " << created.error();
            return false;
        }
        state.emplace(std::move(*created));
        return true;
    }
    std::filesystem::path work_dir() const { return dir / "runtime"; }

    // The core the last connect started.
    std::optional<std::uint32_t> core_pid() const { return launcher->last_pid(); }

    // Puts `settings` in place as the user's own and keeps what the registry
    // then holds as the state every disconnect must return to.
    void use_user_settings(const winproxy::ProxySettings& settings) {
        auto written = write_internet_settings(machine.registry(), settings);
        ASSERT_TRUE(written) << "Win32 error " << written.error();
        auto read = read_internet_settings(machine.registry());
        ASSERT_TRUE(read) << "Win32 error " << read.error();
        before = *read;
    }

    // The five values equal `before` byte for byte, absent ones absent, and
    // no journal is left.
    void expect_user_settings_back() {
        auto now = read_internet_settings(machine.registry());
        ASSERT_TRUE(now) << "Win32 error " << now.error();
        EXPECT_EQ(*now, before) << "before: " << describe(before) << "\nafter:  " << describe(*now);
        EXPECT_EQ(journal_present(machine.registry()), kNoJournal);
    }

    // Windows points exactly at a core's mixed port.
    void expect_windows_points_at(std::uint16_t mixed_port) {
        auto now = read_internet_settings(machine.registry());
        ASSERT_TRUE(now) << "Win32 error " << now.error();
        const auto owned = winproxy::owned_settings(winproxy::ProxyEndpoint::loopback(mixed_port));
        for (const auto name : winproxy::kProxyValueNames) {
            EXPECT_EQ(winproxy::entry_of(*now, name), winproxy::entry_of(owned, name)) << winproxy::value_name(name);
        }
    }

    // Requests through the mixed port, as an HTTP proxy and as a SOCKS5
    // proxy, get the origin's page, and the origin saw both.
    void expect_traffic_reaches_origin(std::uint16_t mixed_port) {
        standin::testing::LoopbackOrigin origin(origin_page());
        const std::string via_http = get_through_http_proxy(mixed_port, origin.port(), "/via-http-proxy");
        EXPECT_TRUE(via_http.starts_with("HTTP/1.1 200")) << via_http;
        EXPECT_TRUE(via_http.ends_with(kOriginBody)) << via_http;
        const std::string via_socks = get_through_socks5(mixed_port, origin.port(), "/via-socks5");
        EXPECT_TRUE(via_socks.starts_with("HTTP/1.1 200")) << via_socks;
        EXPECT_TRUE(via_socks.ends_with(kOriginBody)) << via_socks;
        // What the origin received on each connection, in the order accepted.
        const auto heads = origin.received();
        ASSERT_EQ(heads.size(), 2u);
        EXPECT_TRUE(heads[0].starts_with("GET /via-http-proxy HTTP/1.1")) << heads[0];
        EXPECT_TRUE(heads[1].starts_with("GET /via-socks5 HTTP/1.1")) << heads[1];
    }

    corvent::testing::TempDir dir;
    TestMachine machine;
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    std::optional<RuntimeAppState> state;  // destroyed before the machine it uses
    winproxy::ProxySettings before;

private:
    winproxy::ProxySettings original_;
};

}  // namespace corvent::e2e
