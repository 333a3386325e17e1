// The connection state on Windows (under Wine: the prefix's own registry)
// with the stand-in core: the current user's Internet Settings while a
// connection runs, and byte for byte the user's own values afterwards.
// The TUN session is the double: Wine has no TUN adapter.
#include <gtest/gtest.h>

#include "corvent/winproxy/proxy_settings.hpp"
#include "corvent/winproxy/recovery_journal.hpp"
#include "corvent/winproxy/win32_process_inspector.hpp"
#include "corvent/winproxy/win32_registry.hpp"
#include "loopback_origin.hpp"
#include "runtime_test_support.hpp"
#include "standin_harness.hpp"

namespace corvent::client_runtime {
namespace {

using runtime::ConnectionMode;
using winproxy::RegistryValue;

// Loopback traffic goes DIRECT.
constexpr std::string_view kDirectProfile =
    "proxies:\n"
    "  - {name: hk-1, type: http, server: 127.0.0.1, port: 9}\n"
    "proxy-groups:\n"
    "  - {name: Proxy, type: select, proxies: [hk-1, DIRECT]}\n"
    "rules:\n"
    "  - MATCH,DIRECT\n";

// The five values as they are now; absent ones absent.
winproxy::ProxySettings read_settings(winproxy::Registry& registry) {
    winproxy::ProxySettings settings;
    auto key = registry.open_key(winproxy::kInternetSettingsKey, winproxy::KeyAccess::Query);
    for (const auto name : winproxy::kProxyValueNames) {
        // Every name gets an entry first, so two results compare equal value by value even if the
        // key cannot be opened. A value that cannot be read also counts as absent.
        settings[name] = std::nullopt;
        if (!key) continue;
        if (auto value = (*key)->query(winproxy::value_name(name))) settings[name] = std::move(*value);
    }
    return settings;
}

// Returns void because ASSERT_TRUE needs it; a failed check ends this function, not the caller.
void write_settings(winproxy::Registry& registry, const winproxy::ProxySettings& settings) {
    auto key = registry.create_key(winproxy::kInternetSettingsKey);
    ASSERT_TRUE(key);
    for (const auto name : winproxy::kProxyValueNames) {
        const auto entry = winproxy::entry_of(settings, name);
        // An absent entry deletes the value, otherwise one from earlier would survive. The
        // delete's result is dropped because the value may not be there to begin with.
        if (entry) {
            ASSERT_TRUE((*key)->set(winproxy::value_name(name), *entry));
        } else {
            (void)(*key)->delete_value(winproxy::value_name(name));
        }
    }
}

// Runs the state against the current user's registry, so SetUp saves the values it finds and
// TearDown writes them back after each test.
class WindowsConnectTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be read before the first write below, or the values that were there before the test
        // would be lost.
        original = read_settings(registry);
        // The user's own settings: a manual proxy with its exceptions.
        winproxy::ProxySettings user;
        user[winproxy::ProxyValueName::ProxyEnable] = RegistryValue::dword(1);
        user[winproxy::ProxyValueName::ProxyServer] = RegistryValue::text("corp.example:8080");
        user[winproxy::ProxyValueName::ProxyOverride] = RegistryValue::text("<local>;*.corp.example");
        // Set to absent on purpose: write_settings then removes these two, and the starting point
        // does not depend on the account the test runs under.
        user[winproxy::ProxyValueName::AutoConfigURL] = std::nullopt;
        user[winproxy::ProxyValueName::AutoDetect] = std::nullopt;
        write_settings(registry, user);
        // Read back and not copied from user, so later comparisons are between values that both
        // came out of the registry.
        before = read_settings(registry);

        RuntimeSeams seams = test_seams.seams();
        // Only the system proxy is replaced with one that works on the registry; the other seams
        // stay as the test support made them. This has to happen before the seams are moved into
        // the state.
        seams.system_proxy = std::make_shared<winproxy::SystemProxy>(*proxy_registry, processes, notifier);
        auto created = RuntimeAppState::create(core_fixture_dir(), dir / "runtime", false, std::move(seams));
        ASSERT_TRUE(created) << created.error();
        state.emplace(std::move(*created));
    }
    // GoogleTest calls this even when SetUp stopped at a failed assertion; resetting a state that
    // was not created does nothing.
    void TearDown() override {
        // The state goes first, so nothing it does on its way out can overwrite the original
        // values written next.
        state.reset();
        write_settings(registry, original);
    }

    std::string get_through_mixed_port(const standin::testing::LoopbackOrigin& origin) {
        const std::string target = "127.0.0.1:" + std::to_string(origin.port());
        return standin::testing::raw_exchange(
            state->mixed_port(), "GET http://" + target + "/through-the-core HTTP/1.1\r\nHost: " + target +
                                     "\r\nConnection: close\r\n\r\n");
    }

    // The tests' own view of the registry, separate from the object given to the system proxy, so
    // what they read does not pass through the code under test.
    winproxy::Win32Registry registry{HKEY_CURRENT_USER};
    std::unique_ptr<winproxy::Win32Registry> proxy_registry = std::make_unique<winproxy::Win32Registry>(HKEY_CURRENT_USER);
    winproxy::Win32ProcessInspector processes;
    // Wine refuses WinINet's refresh; the notification is only recorded.
    winproxy::testing::RecordingNotifier notifier;
    winproxy::ProxySettings original;
    winproxy::ProxySettings before;
    corvent::testing::TempDir dir;
    TestSeams test_seams;
    std::optional<RuntimeAppState> state;
};

TEST_F(WindowsConnectTest, SystemProxyConnectionsLeaveTheUsersSettingsAsTheyWere) {
    auto connected = state->connect(ConnectRequest{}, standin_profile(kDirectProfile));
    ASSERT_TRUE(connected) << connected.error().to_json().dump();
    EXPECT_EQ(winproxy::entry_of(read_settings(registry), winproxy::ProxyValueName::ProxyServer),
              RegistryValue::text("127.0.0.1:" + std::to_string(state->mixed_port())));
    // Content-Length is 6 for the six letters of "origin", the body looked for at the end of the
    // reply.
    standin::testing::LoopbackOrigin origin("HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\norigin");
    const std::string reply = get_through_mixed_port(origin);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
    EXPECT_TRUE(reply.ends_with("origin")) << reply;

    auto stopped = state->disconnect();
    ASSERT_TRUE(stopped) << stopped.error().to_json().dump();
    // The two values absent at the start are part of the comparison, so one left behind fails it.
    EXPECT_EQ(read_settings(registry), before);
    // The journal key itself must be gone, not just emptied.
    EXPECT_FALSE(registry.open_key(winproxy::kRecoveryJournalKey, winproxy::KeyAccess::Query));
}

TEST_F(WindowsConnectTest, LocalProxyConnectionsNeverTouchTheSettings) {
    auto connected = state->connect(ConnectRequest{ConnectionMode::LocalProxy, std::nullopt},
                                    standin_profile(kDirectProfile));
    ASSERT_TRUE(connected) << connected.error().to_json().dump();
    // Checked while connected as well as after the disconnect: a change made and then undone would
    // pass the later check alone.
    EXPECT_EQ(read_settings(registry), before);
    standin::testing::LoopbackOrigin origin("HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\norigin");
    EXPECT_TRUE(get_through_mixed_port(origin).ends_with("origin"));
    ASSERT_TRUE(state->disconnect());
    EXPECT_EQ(read_settings(registry), before);
    EXPECT_FALSE(registry.open_key(winproxy::kRecoveryJournalKey, winproxy::KeyAccess::Query));
}

}  // namespace
}  // namespace corvent::client_runtime
