#pragma once
// What the connection-state tests share: the core folder the build made (the
// stand-in core as "mihomo.exe"), a machine whose registry lives in memory,
// the seams over it with the TUN and helper doubles, and a look at the
// stand-in's own record of its state.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvent/base/json.hpp"
#include "corvent/base/process_launcher.hpp"
#include "corvent/client_runtime/desktop_platform.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"
#include "corvent/client_runtime/runtime_commands.hpp"
#include "corvent/client_runtime/testing/fake_helper.hpp"
#include "corvent/client_runtime/testing/fake_tun.hpp"
#include "corvent/mihomo/controller_client.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "corvent/winproxy/system_proxy.hpp"
#include "corvent/winproxy/testing/fake_processes.hpp"
#include "corvent/winproxy/testing/in_memory_registry.hpp"
#include "corvent/winproxy/testing/recording_notifier.hpp"

namespace corvent::client_runtime {

inline std::filesystem::path core_fixture_dir() { return CORVENT_CORE_FIXTURE_DIR; }

// The current user's registry and process table, in memory.
struct InMemoryMachine {
    InMemoryMachine() { registry.add_key(winproxy::kInternetSettingsKey); }

    winproxy::testing::InMemoryRegistry registry;
    winproxy::testing::FakeProcesses processes{winproxy::ProcessIdentity{4242, 1}};
    winproxy::testing::RecordingNotifier notifier;
    winproxy::SystemProxy proxy{registry, processes, notifier};
};

// The seams of a test: every one a double, the launcher the real one (it
// starts the stand-in core).
struct TestSeams {
    std::shared_ptr<InMemoryMachine> machine = std::make_shared<InMemoryMachine>();
    std::shared_ptr<testing::FakeTun> tun = std::make_shared<testing::FakeTun>();
    std::shared_ptr<testing::FakeHelper> helper;  // none unless a test adds one
    std::shared_ptr<std::atomic<bool>> elevated = std::make_shared<std::atomic<bool>>(false);
    // How often the state asked whether it runs elevated.
    std::shared_ptr<std::atomic<int>> elevation_questions = std::make_shared<std::atomic<int>>(0);

    RuntimeSeams seams() const {
        RuntimeSeams out;
        out.system_proxy = std::shared_ptr<winproxy::SystemProxy>(machine, &machine->proxy);
        out.tun = [tun = tun](const std::filesystem::path&) -> std::shared_ptr<TunOperations> { return tun; };
        out.helper = helper;
        out.is_process_elevated = [elevated = elevated, asked = elevation_questions] {
            ++*asked;
            return elevated->load();
        };
        out.launcher = std::shared_ptr<process::ProcessLauncher>(std::shared_ptr<void>(),
                                                                 &process::system_process_launcher());
        out.clock = runtime::steady_clock_source();
        return out;
    }
};

// A committed profile the stand-in runs: "Proxy" is the main group; "Region"
// nests in it; "hk-2" never answers a delay test.
inline constexpr std::string_view kStandinProfile =
    "proxies:\n"
    "  - {name: hk-1, type: http, server: 127.0.0.1, port: 9, x-standin-delay: 20}\n"
    "  - {name: hk-2, type: http, server: 127.0.0.1, port: 9, x-standin-fail: true}\n"
    "  - {name: jp-1, type: socks5, server: 127.0.0.1, port: 9, x-standin-delay: 30}\n"
    "proxy-groups:\n"
    "  - {name: Proxy, type: select, proxies: [Region, jp-1, hk-1, DIRECT]}\n"
    "  - {name: Region, type: select, proxies: [hk-1, hk-2]}\n"
    "rules:\n"
    "  - MATCH,Proxy\n";

inline RuntimeProfile standin_profile(std::string_view text = kStandinProfile) {
    return RuntimeProfile{"Halvera", std::string(text)};
}

// Sends one request to a stand-in's test routes ("/x-standin/..."): the
// reply's status and its body parsed (null when empty or not JSON); status 0
// when the stand-in could not be reached.
struct StandinReply {
    int status = 0;
    json::Json body;
};

inline StandinReply standin_call(std::uint16_t controller_port, const std::string& secret, mihomo::HttpMethod method,
                                 std::vector<std::string> path, const json::Json& body = json::Json()) {
    auto client = mihomo::ControllerClient::create(controller_port, secret, mihomo::ControllerClient::kRequestTimeout);
    if (!client) return {};
    mihomo::ControllerRequest request;
    request.method = method;
    request.path = {"x-standin"};
    request.path.insert(request.path.end(), path.begin(), path.end());
    if (!body.is_null()) request.body = body;
    auto reply = client->send(request, 4 * 1024 * 1024, mihomo::StatusRule::AcceptAny);
    if (!reply) return {};
    auto parsed = json::parse_strict(reply->body);
    return StandinReply{reply->status, parsed ? *parsed : json::Json()};
}

inline StandinReply standin_call(const RuntimeAppState& state, mihomo::HttpMethod method,
                                 std::vector<std::string> path, const json::Json& body = json::Json()) {
    return standin_call(state.controller_port(), state.controller_secret(), method, std::move(path), body);
}

// The stand-in's record of itself: "mode", "selections", "mixedPort", ...
inline json::Json standin_state(const RuntimeAppState& state) { return standin_call(state, mihomo::HttpMethod::Get, {"state"}).body; }

// The controller requests the stand-in answered, in order: {"method",
// "path": [segments], "query": [[name, value], ...]}; its own test routes
// left out.
inline json::Json standin_requests(const RuntimeAppState& state) {
    return standin_call(state, mihomo::HttpMethod::Get, {"requests"}).body;
}
inline void clear_standin_requests(const RuntimeAppState& state) { (void)standin_call(state, mihomo::HttpMethod::Delete, {"requests"}); }

// {"delay": ms, "fail": bool, "failNext": n} for one proxy of the stand-in.
inline int standin_set_proxy(const RuntimeAppState& state, const std::string& name, const json::Json& settings) {
    return standin_call(state, mihomo::HttpMethod::Put, {"proxies", name}, settings).status;
}

// An isolated state (ports the system assigned, no system proxy, no TUN, no
// helper) over the core fixture and a fresh work folder; whatever a test
// connected is disconnected at its end.
class IsolatedStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = RuntimeAppState::create(core_fixture_dir(), dir / "runtime", true, seams.seams());
        ASSERT_TRUE(created) << created.error();
        state.emplace(std::move(*created));
    }
    void TearDown() override {
        if (state) (void)state->disconnect();
    }

    corvent::testing::TempDir dir;
    TestSeams seams;
    std::optional<RuntimeAppState> state;
};

// The account state's side of the commands, scripted.
class ScriptedProfileSource final : public RuntimeProfileSource {
public:
    std::expected<std::optional<RuntimeProfile>, std::string> answer = std::optional<RuntimeProfile>{};
    std::expected<std::optional<RuntimeProfile>, std::string> runtime_profile() override { return answer; }
};

}  // namespace corvent::client_runtime
