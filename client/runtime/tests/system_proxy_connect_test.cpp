// System-proxy connections over the user's settings in memory: applied on
// connect, put back byte for byte on disconnect, and a shutdown that refuses
// while they cannot be put back.
#include <gtest/gtest.h>

#include "corvent/winproxy/recovery_journal.hpp"
#include "runtime_test_support.hpp"

namespace corvent::client_runtime {
namespace {

using runtime::ConnectionMode;
using winproxy::RegistryValue;
using winproxy::testing::RegistryOp;

// Gives each test a state whose registry is a double in memory, filled with a manual proxy as a
// user might have set it.
class SystemProxyConnectTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& registry = seams.machine->registry;
        registry.put(winproxy::kInternetSettingsKey, "ProxyEnable", RegistryValue::dword(1));
        registry.put(winproxy::kInternetSettingsKey, "ProxyServer", RegistryValue::text("corp.example:8080"));
        registry.put(winproxy::kInternetSettingsKey, "ProxyOverride", RegistryValue::text("<local>"));
        // Taken after the three values are put and before the state exists, so it holds the user's
        // settings alone and any later change shows against it.
        before = registry.values(winproxy::kInternetSettingsKey);
        auto created = RuntimeAppState::create(core_fixture_dir(), dir / "runtime", false, seams.seams());
        ASSERT_TRUE(created) << created.error();
        state.emplace(std::move(*created));
    }

    std::map<std::string, RegistryValue> settings() const {
        return seams.machine->registry.values(winproxy::kInternetSettingsKey);
    }
    bool journal_present() const { return seams.machine->registry.has_key(winproxy::kRecoveryJournalKey); }

    corvent::testing::TempDir dir;
    TestSeams seams;
    std::map<std::string, RegistryValue> before;
    // Empty until SetUp has a created state to move in. Declared last, so it is destroyed before
    // the seams and the folder it was built with.
    std::optional<RuntimeAppState> state;
};

TEST_F(SystemProxyConnectTest, TheDefaultModePointsWindowsAtTheCoreAndDisconnectPutsTheSettingsBack) {
    auto connected = state->connect(ConnectRequest{}, standin_profile());
    ASSERT_TRUE(connected) << connected.error().to_json().dump();
    EXPECT_EQ(connected->phase, runtime::RuntimePhase::connected(ConnectionMode::SystemProxy));
    EXPECT_EQ(settings().at("ProxyServer"), RegistryValue::text("127.0.0.1:" + std::to_string(state->mixed_port())));
    EXPECT_TRUE(journal_present());
    EXPECT_EQ(state->desired_mode(), ConnectionMode::SystemProxy);

    auto stopped = state->disconnect();
    ASSERT_TRUE(stopped) << stopped.error().to_json().dump();
    // The whole map is compared, so a value that was added and left behind fails as surely as one
    // not restored.
    EXPECT_EQ(settings(), before);
    EXPECT_FALSE(journal_present());
    EXPECT_FALSE(state->platform().core_running());
}

TEST_F(SystemProxyConnectTest, ShutdownRefusesWhileTheSettingsCannotBePutBackAndSucceedsOnceTheyCan) {
    ASSERT_TRUE(state->connect(ConnectRequest{}, standin_profile()));
    // The next write to the settings is refused, as a locked registry would.
    seams.machine->registry.fail(RegistryOp::Set, winproxy::kInternetSettingsKey, winproxy::testing::kAny, 5, 1);
    auto refused = state->shutdown();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("system proxy restoration failed: ")) << refused.error();
    // After the refusal the engine must still hold what it has to put back; letting go here would
    // leave the next shutdown nothing to restore from.
    EXPECT_TRUE(state->engine().lock_engine().holds_anything());

    // The refusal was set for a single write, so the same call, repeated with nothing in between,
    // now goes through.
    auto done = state->shutdown();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(settings(), before);
    EXPECT_FALSE(journal_present());
    EXPECT_FALSE(state->engine().lock_engine().holds_anything());
    // Shutdown keeps the running profile; only disconnect clears it.
    EXPECT_TRUE(state->running_profile());
}

}  // namespace
}  // namespace corvent::client_runtime
