// The commands over an isolated state: what the page receives, failures
// included.
#include <gtest/gtest.h>

#include "runtime_test_support.hpp"

namespace corvent::client_runtime {
namespace {

using json::Json;

// A command fails with either a JSON object or plain text. Each helper unwraps one form and turns
// the other, or a success, into a labelled value, so a wrong result shows up in the failed
// expectation instead of throwing from the variant or the expected.
class CommandsTest : public IsolatedStateTest {
protected:
    static Json failure_json(const CommandResult& result) {
        if (result) return Json("unexpected success: " + result->dump());
        if (const auto* object = std::get_if<Json>(&result.error())) return *object;
        return Json("text failure: " + std::get<std::string>(result.error()));
    }
    static std::string failure_text(const CommandResult& result) {
        if (result) return "unexpected success: " + result->dump();
        if (const auto* text = std::get_if<std::string>(&result.error())) return *text;
        return "object failure: " + std::get<Json>(result.error()).dump();
    }

    // Hands the commands the committed profile; a test sets `answer` before the call that reads
    // it.
    ScriptedProfileSource login;
};

TEST_F(CommandsTest, ConnectFailsWithTheErrorObject) {
    const Json profile_invalid = Json::parse(R"({"code":"profile_invalid","requiresRecovery":false})");
    const Json tun = Json::parse(R"({"mode":"tun"})");
    const struct {
        const char* name;
        std::expected<std::optional<RuntimeProfile>, std::string> profile;
        // Null means the page sent no argument, so no mode is asked for.
        const Json* request;
        Json expected;
    } cases[] = {
        {"no committed profile", std::optional<RuntimeProfile>{}, nullptr, profile_invalid},
        {"unreadable profile", std::unexpected(std::string("the committed profile could not be read safely")),
         nullptr, profile_invalid},
        {"isolated tun", std::optional<RuntimeProfile>(standin_profile()), &tun,
         Json::parse(R"({"code":"operation_failed","requiresRecovery":false})")},
    };
    for (const auto& c : cases) {
        login.answer = c.profile;
        // A missing and an unreadable profile give the same object: the text of the read error
        // does not reach the page here.
        EXPECT_EQ(failure_json(connect_command(*state, login, c.request)), c.expected) << c.name;
    }
    const Json unknown = Json::parse(R"({"mode":"vpn"})");
    // The profile is valid, so only the mode can be at fault. That fails while the request is
    // decoded, which answers with text and not with an error object.
    login.answer = std::optional<RuntimeProfile>(standin_profile());
    EXPECT_EQ(failure_text(connect_command(*state, login, &unknown)),
              "unknown variant `vpn`, expected one of `system_proxy`, `tun`, `local_proxy`");
}

TEST_F(CommandsTest, SnapshotsBeforeAndAfterAConnection) {
    auto before = runtime_snapshot_command(*state);
    ASSERT_TRUE(before);
    // Before the first connect the page gets the placeholder event unchanged.
    EXPECT_EQ(*before, runtime::RuntimeEvent::placeholder().to_json());

    login.answer = std::optional<RuntimeProfile>(standin_profile());
    // Without a request the isolated state picks the local proxy, which the mode below confirms.
    auto connected = connect_command(*state, login, nullptr);
    ASSERT_TRUE(connected) << failure_text(connected);
    auto during = runtime_snapshot_command(*state);
    ASSERT_TRUE(during);
    EXPECT_EQ((*during)["phase"], "connected");
    EXPECT_EQ((*during)["mode"], "local_proxy");
    EXPECT_EQ((*during)["endpointPort"], state->mixed_port());
    EXPECT_EQ((*during)["activeNode"], "hk-1");  // the core's default along Proxy -> Region
    EXPECT_TRUE(state->delay_gate().is_open());

    auto stopped = disconnect_command(*state);
    ASSERT_TRUE(stopped) << failure_text(stopped);
    // Comparing the dumped text also fixes the key order and shows which keys stay: the profile
    // and node are written as null, while the endpoint port is left out.
    EXPECT_EQ(stopped->dump(),
              R"({"phase":"disconnected","activeProfile":null,"activeNode":null,"message":"Disconnected","eventKind":"none"})");
}

TEST_F(CommandsTest, ASnapshotOutsideConnectedClosesTheGateAndClearsFailover) {
    // The open gate and the two-member plan are put in place by hand with no connection running,
    // so the snapshot call is what must clear them.
    state->delay_gate().reopen();
    install_failover_plan(state->failover(), {{"G", "a", 1}, {"G", "b", 2}}, {{"G", "a"}, {"G", "b"}});
    ASSERT_TRUE(runtime_snapshot_command(*state));
    EXPECT_FALSE(state->delay_gate().is_open());
    EXPECT_FALSE(failover_snapshot(state->failover()).enabled);
    EXPECT_TRUE(state->failover().pairs().empty());
}

TEST_F(CommandsTest, ConfigurationMatchesOnlyTheRunningText) {
    login.answer = std::unexpected(std::string("the committed profile could not be read safely"));
    // The read error is passed on as it is, unlike in connect, where it becomes "profile_invalid".
    EXPECT_EQ(failure_text(runtime_configuration_matches_command(*state, login)),
              "the committed profile could not be read safely");
    login.answer = std::optional<RuntimeProfile>(standin_profile());
    // Nothing is running yet, so a readable profile still does not match.
    EXPECT_EQ(runtime_configuration_matches_command(*state, login), Json(false));
    ASSERT_TRUE(connect_command(*state, login, nullptr));
    EXPECT_EQ(runtime_configuration_matches_command(*state, login), Json(true));
    // The added line is only a YAML comment, yet it counts as a difference: the text is compared,
    // not its meaning.
    login.answer = std::optional<RuntimeProfile>(standin_profile(std::string(kStandinProfile) + "# refreshed\n"));
    EXPECT_EQ(runtime_configuration_matches_command(*state, login), Json(false));
    // Having no committed profile is a plain "no" here, not a failure, even while connected.
    login.answer = std::optional<RuntimeProfile>{};
    EXPECT_EQ(runtime_configuration_matches_command(*state, login), Json(false));
}

// Shutdown succeeds without a connection to end, so it can be called whatever the state holds.
TEST_F(CommandsTest, ShutdownWithNothingHeldAnswersTheSnapshot) {
    auto done = shutdown_command(*state);
    ASSERT_TRUE(done) << failure_text(done);
    EXPECT_EQ((*done)["phase"], "disconnected");
    EXPECT_EQ((*done)["message"], "Disconnected");
}

TEST_F(CommandsTest, EnvironmentPortAndNotice) {
    auto env = runtime_environment_command(*state);
    ASSERT_TRUE(env);
    EXPECT_EQ(*env, state->environment().to_json());
    EXPECT_EQ((*env)["isolatedValidation"], true);
    // 20000 is a valid port, so this refusal comes from the isolated state alone.
    EXPECT_EQ(failure_text(runtime_set_proxy_port_command(*state, Json(20000))), "隔离验证不修改端口设置。");
    // The value is checked before the isolated state refuses the change, or these would get the
    // message above. 70000 is over the range, -1 is under it, "20000" is a string and 1.5 is not
    // whole.
    for (const Json& bad : {Json(70000), Json(-1), Json("20000"), Json(1.5)}) {
        EXPECT_EQ(failure_text(runtime_set_proxy_port_command(*state, bad)),
                  "port must be a whole number from 0 to 65535")
            << bad.dump();
    }
    EXPECT_EQ(runtime_lost_selections_notice_command(*state), Json(""));
}

}  // namespace
}  // namespace corvent::client_runtime
