// The group, route-mode and traffic commands against the stand-in core:
// live answers while connected, the saved choices while not, and the
// route-mode change that points "GLOBAL" at the main group.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corvent/client_runtime/node_selection.hpp"
#include "corvent/client_runtime/route_controls.hpp"
#include "node_controls_test_support.hpp"

namespace corvent::client_runtime {
namespace route_controls_test_cases {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Text to compare or print for any result. A success is wrapped in "(succeeded: ...)" so that it
// cannot pass for an expected failure text; a failure is either a plain string or a JSON value,
// which is dumped.
std::string failure_text(const CommandResult& result) {
    if (result) return "(succeeded: " + result->dump() + ")";
    const auto* text = std::get_if<std::string>(&result.error());
    return text ? *text : std::get<json::Json>(result.error()).dump();
}

json::Json mode_request(const char* mode) { return json::Json{{"mode", mode}}; }

// The raw bytes of the stored mode, which are JSON, so a stored global mode reads as "global" with
// its quotation marks. A file that is absent or cannot be read gives nullopt.
std::optional<std::string> route_mode_file(const RuntimeAppState& state) {
    auto bytes = files::read_file(state.work_dir() / "route-mode.json");
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

class RouteControlsTest : public IsolatedStateTest {
protected:
    void SetUp() override {
        IsolatedStateTest::SetUp();
        // By default the profile source answers with a committed profile; a test that needs
        // another answer overwrites this.
        login.answer = std::optional<RuntimeProfile>(standin_profile());
    }
    // Connected, with the settling of the new connection over, so that the
    // request log holds only what a test causes.
    void connect_and_settle() {
        auto connected = state->connect(ConnectRequest{}, standin_profile());
        ASSERT_TRUE(connected) << connected.error().to_json().dump();
        // Has to come before the log is cleared, since a task still running could add its requests
        // afterwards.
        ASSERT_TRUE(eventually([&] { return background_tasks_ended(*state); }));
        clear_standin_requests(*state);
    }

    ScriptedProfileSource login;
};

// Decoding is strict: the words are case-sensitive, "direct" is refused although the core knows
// it, the key is required, and an extra key or a value that is not an object fails the whole
// request.
TEST(RouteModeRequests, TakeOnlyTheTwoModeWords) {
    const struct {
        const char* text;
        std::optional<RouteMode> mode;
    } cases[] = {
        {R"({"mode":"rule"})", RouteMode::Rule},
        {R"({"mode":"global"})", RouteMode::Global},
        {R"({"mode":"Global"})", std::nullopt},
        {R"({"mode":"direct"})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"mode":"rule","extra":true})", std::nullopt},
        {R"("rule")", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = RouteModeRequest::from_json(json::Json::parse(c.text));
        // Folds every decoding failure into nullopt, so one comparison covers accepted and refused
        // inputs alike.
        EXPECT_EQ(decoded ? std::optional(decoded->mode) : std::nullopt, c.mode) << c.text;
    }
}

// Without a core the answer is worked out from the profile and the saved choices. Only the profile
// source's answer changes between cases. A profile that cannot be parsed gives an empty object,
// while one that cannot be read is passed on as a failure with its text unchanged.
TEST_F(RouteControlsTest, GroupsWhileDisconnectedAnswerTheSavedOrFirstMembers) {
    constexpr std::string_view kProfile =
        "proxies:\n"
        "  - {name: hk-1, type: http, server: 127.0.0.1, port: 9}\n"
        "  - {name: jp-1, type: socks5, server: 127.0.0.1, port: 9}\n"
        "proxy-groups:\n"
        "  - {name: Proxy, type: select, proxies: [Region, jp-1]}\n"
        "  - {name: Region, type: select, proxies: [hk-1, jp-1]}\n"
        "  - {name: Auto, type: url-test, proxies: [hk-1, jp-1]}\n"
        "rules:\n"
        "  - MATCH,Proxy\n";
    state->selections().save("Proxy", "jp-1");
    state->selections().save("Region", "vanished");
    // A valid member of "Auto", so its absence from the answer is due to the group's type and not
    // to a bad choice.
    state->selections().save("Auto", "jp-1");
    const json::Json names = {"Proxy", "Region", "Auto", "Unknown"};
    using Answer = std::expected<std::optional<RuntimeProfile>, std::string>;
    const struct {
        const char* name;
        Answer answer;
        CommandResult expected;
    } cases[] = {
        // A saved choice that is valid; a vanished one gives the first member;
        // a group that is not a select group answers nothing.
        {"the committed profile", std::optional<RuntimeProfile>(standin_profile(kProfile)),
         json::Json{{"Proxy", "jp-1"}, {"Region", "hk-1"}}},
        {"a profile that does not parse", std::optional<RuntimeProfile>(standin_profile("proxies: [\n")),
         json::Json::object()},
        {"an unreadable profile", std::unexpected(std::string("the committed profile could not be read safely")),
         std::unexpected(CommandFailure(std::string("the committed profile could not be read safely")))},
    };
    for (const auto& c : cases) {
        login.answer = c.answer;
        EXPECT_EQ(runtime_group_selections_command(*state, login, names), c.expected) << c.name;
    }
}

// Names beyond the limit are dropped without an error. An unknown group still costs one of the
// queries but is left out of the answer. Each answer is the group's direct choice: "Proxy" gives
// "Region", not the hk-1 that "Region" leads to.
TEST_F(RouteControlsTest, GroupsWhileConnectedAskTheCoreForTheFirst64Names) {
    connect_and_settle();
    json::Json names = {"Proxy", "Unknown", "Region"};
    // Makes 70 names, indexes 0 to 69. Index 64 is the first one past the limit and repeats
    // "Proxy", so a limit one too high would make the last query "proxies/Proxy" instead of
    // "proxies/g63".
    for (int i = 3; i < 70; ++i) names.push_back(i == 64 ? "Proxy" : "g" + std::to_string(i));
    const auto answered = runtime_group_selections_command(*state, login, names);
    ASSERT_TRUE(answered) << failure_text(answered);
    EXPECT_EQ(*answered, (json::Json{{"Proxy", "Region"}, {"Region", "hk-1"}}));
    const auto asked = lines_starting(request_lines(*state), "GET proxies/");
    ASSERT_EQ(asked.size(), kMaxGroupQueries);
    EXPECT_EQ(asked.back(), "GET proxies/g63");
}

// The same text has to come from the command and from the two lower-level reads, none of which may
// fall back to saved values.
TEST_F(RouteControlsTest, LiveReadsWithoutAConnectionFailWithTheNotConnectedText) {
    const std::unexpected<std::string> not_connected{std::string(kNotConnected)};
    EXPECT_EQ(failure_text(runtime_traffic_command(*state)), kNotConnected);
    EXPECT_EQ(current_group_selections(*state, {"Proxy"}), not_connected);
    EXPECT_EQ(route_mode_live(*state), not_connected);
}

// The mode is changed in the core behind the state's back, so a command that answered from the
// stored mode would say "rule" each time and fail. The core accepts "direct", but the command has
// no word for it and reports an invalid response.
TEST_F(RouteControlsTest, TheRouteModeIsReadFromTheCoreWhileConnected) {
    connect_and_settle();
    const struct {
        const char* core_mode;
        CommandResult expected;
    } cases[] = {
        {"global", json::Json("global")},
        {"rule", json::Json("rule")},
        {"direct", std::unexpected(CommandFailure(std::string("Mihomo controller returned an invalid response")))},
    };
    auto client = mihomo::ControllerClient::create(state->controller_port(), state->controller_secret(),
                                                   mihomo::ControllerClient::kRequestTimeout);
    ASSERT_TRUE(client);
    for (const auto& c : cases) {
        mihomo::ControllerRequest patch{mihomo::HttpMethod::Patch, {"configs"}, {}, json::Json{{"mode", c.core_mode}}};
        ASSERT_TRUE(client->send(patch, 4096, mihomo::StatusRule::Require2xx)) << c.core_mode;
        EXPECT_EQ(runtime_route_mode_command(*state), c.expected) << c.core_mode;
    }
    // Reading never stores.
    EXPECT_EQ(state->route_mode().get(), RouteMode::Rule);
}

// Switching to global must not override a node already chosen for "GLOBAL". On DIRECT the mode
// patch is followed by a switch to "Proxy", a delay test through it and a look at the connections;
// with jp-1 chosen, the mode patch is the only change sent.
TEST_F(RouteControlsTest, GlobalModePointsGlobalAtTheMainGroupOnlyWhenItWasDirect) {
    const struct {
        const char* name;
        std::optional<std::string> global_before;  // none: the core's default, "DIRECT"
        std::vector<std::string> requests;         // besides reads of "GLOBAL" and "Proxy"
        std::string global_after;
    } cases[] = {
        {"GLOBAL on DIRECT", std::nullopt,
         {"PATCH configs", "PUT proxies/GLOBAL", "GET proxies/Proxy/delay", "GET connections"}, "Proxy"},
        {"GLOBAL on a node", "jp-1", {"PATCH configs"}, "jp-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect_and_settle();
        if (c.global_before) {
            ASSERT_TRUE(state->controller_endpoint().select_node("GLOBAL", *c.global_before));
            // The selection just made is itself a logged request and would otherwise show up among
            // those of the command.
            clear_standin_requests(*state);
        }
        EXPECT_EQ(runtime_set_route_mode_command(*state, mode_request("global")), json::Json("global"));
        std::vector<std::string> sent;
        for (const auto& line : request_lines(*state)) {
            // Reads of the two groups are left out, so the expectation fixes the order of the
            // changes and checks without depending on how often the groups are read.
            if (line != "GET proxies/GLOBAL" && line != "GET proxies/Proxy") sent.push_back(line);
        }
        EXPECT_EQ(sent, c.requests);
        EXPECT_EQ(standin_state(*state)["mode"], "global");
        EXPECT_EQ(standin_state(*state)["selections"]["GLOBAL"], c.global_after);
        EXPECT_EQ(route_mode_file(*state), R"("global")");
        // Back to rules: one request, nothing else changes.
        clear_standin_requests(*state);
        // Besides being checked, this puts the stored mode back to rules. A stored "global" would
        // be sent by the next case's connect, and that case has to start from rules.
        EXPECT_EQ(runtime_set_route_mode_command(*state, mode_request("rule")), json::Json("rule"));
        EXPECT_THAT(request_lines(*state), ElementsAre("PATCH configs"));
        EXPECT_EQ(route_mode_file(*state), R"("rule")");
        // Ends this core, so the next case connects to a new one whose "GLOBAL" is on its default
        // again.
        ASSERT_TRUE(state->disconnect());
    }
}

// "GLOBAL" would lead to "Proxy", then "Region", then hk-2, so the check after the switch fails.
// Everything must then be as before: the core's mode, the "GLOBAL" selection and the stored mode.
// The missing file shows that nothing is written to disk unless the switch succeeds.
TEST_F(RouteControlsTest, AFailedSwitchOfGlobalLeavesTheCoreOnRules) {
    connect_and_settle();
    // The main group leads to hk-2, which never answers.
    ASSERT_TRUE(state->controller_endpoint().select_node("Region", "hk-2"));
    const auto result = runtime_set_route_mode_command(*state, mode_request("global"));
    EXPECT_THAT(failure_text(result), StartsWith(std::string(kSwitchUndoneOpening)));
    EXPECT_EQ(standin_state(*state)["mode"], "rule");
    EXPECT_EQ(standin_state(*state)["selections"]["GLOBAL"], "DIRECT");
    EXPECT_EQ(state->route_mode().get(), RouteMode::Rule);
    EXPECT_FALSE(route_mode_file(*state));
}

// While disconnected the stored mode is the only source, so the read that follows answers from it.
// After the connect the core's own state is checked too, because the command's answer alone would
// not prove that the mode was sent.
TEST_F(RouteControlsTest, AModeSetWhileDisconnectedIsStoredAndSentByTheNextConnect) {
    EXPECT_EQ(runtime_set_route_mode_command(*state, mode_request("global")), json::Json("global"));
    EXPECT_EQ(route_mode_file(*state), R"("global")");
    EXPECT_EQ(runtime_route_mode_command(*state), json::Json("global"));
    ASSERT_TRUE(state->connect(ConnectRequest{}, standin_profile()));
    EXPECT_EQ(standin_state(*state)["mode"], "global");
    EXPECT_EQ(runtime_route_mode_command(*state), json::Json("global"));
}

TEST_F(RouteControlsTest, TrafficAnswersTheCoresTotalsAndOpenConnections) {
    connect_and_settle();
    // Lets the tunnel reach the local listener directly, without depending on a node.
    ASSERT_TRUE(state->controller_endpoint().select_node("Proxy", "DIRECT"));
    asio::io_context io;
    // Nothing ever accepts here. The system completes the connection from the listen backlog,
    // which is enough for the tunnel to open, and no byte comes back, so the download total stays
    // 0.
    asio::ip::tcp::acceptor target(io, {asio::ip::address_v4::loopback(), 0});
    // The socket has to stay alive until the totals are read; closing it would take the connection
    // out of the count.
    auto held = tunnel(io, state->mixed_port(), "127.0.0.1:" + std::to_string(target.local_endpoint().port()));
    ASSERT_TRUE(held);
    asio::write(*held, asio::buffer(std::string("hello")));
    // The five bytes of "hello" are all that is counted as upload; the proxy handshake is not part
    // of the total.
    const json::Json expected = {{"uploadTotal", 5}, {"downloadTotal", 0}, {"connectionCount", 1}};
    CommandResult traffic;
    // The core may count the bytes a little after they are written, so the command is repeated
    // until it matches. The last answer is kept outside the lambda for the failure message.
    EXPECT_TRUE(eventually([&] {
        traffic = runtime_traffic_command(*state);
        return traffic && *traffic == expected;
    })) << (traffic ? traffic->dump() : failure_text(traffic));
}

}  // namespace
}  // namespace route_controls_test_cases
}  // namespace corvent::client_runtime
