// The acceptance run against the stand-in core and a loopback lookup
// service: each scenario's report, what the report never holds, the work
// folder gone, and the negative control's reading of the old port.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "../src/negative_control.hpp"
#include "corvent/client_runtime/probe_client.hpp"
#include "corvent/isolated_probe/isolated_probe.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "loopback_server.hpp"

namespace corvent::isolated_probe {
namespace {

using http::test::reply;
using http::test::ServerRequest;

// "Proxy" is the main group; "de-2" never answers a delay test.
constexpr std::string_view kProfile =
    "proxies:\n"
    "  - {name: de-1, type: ss, server: 127.0.0.1, port: 9, cipher: aes-128-gcm, password: p, x-standin-delay: 20}\n"
    "  - {name: de-2, type: ss, server: 127.0.0.1, port: 9, cipher: aes-128-gcm, password: p, x-standin-fail: true}\n"
    "  - {name: jp-1, type: ss, server: 127.0.0.1, port: 9, cipher: aes-128-gcm, password: p, x-standin-delay: 30}\n"
    "proxy-groups:\n"
    "  - {name: Proxy, type: select, proxies: [de-1, de-2, jp-1]}\n"
    "rules:\n"
    "  - MATCH,Proxy\n";

// Sets an environment variable the started core inherits, for one test.
class CoreEnvironment {
public:
    // Must be constructed before the run, since the core inherits the environment at the moment it
    // is started.
    CoreEnvironment(const char* name, const char* value) : name_(name) {
#ifdef _WIN32
        _putenv_s(name, value);
#else
        setenv(name, value, 1);
#endif
    }
    ~CoreEnvironment() {
#ifdef _WIN32
        _putenv_s(name_, "");
#else
        unsetenv(name_);
#endif
    }

private:
    // Only the pointer is kept for the destructor, so the name must outlive this object; a string
    // literal does.
    const char* name_;
};

// Runs the whole probe with the real launcher and clock against a core fixture. Its one loopback
// server stands in for every lookup service, so the only things that vary between tests are the
// request, the profile and the environment.
class IsolatedProbe : public ::testing::Test {
protected:
    IsolatedProbe()
        : lookups_([](const ServerRequest&) { return reply(200, "ip=192.0.2.10\nloc=DE\n"); }) {
        // All three lookups go to the same server, whose handler ignores the path and gives each
        // the same body.
        table_.trace_url = lookups_.url("/cdn-cgi/trace").text();
        table_.geolocation_url = lookups_.url("/").text();
        table_.echo_url = lookups_.url("/?format=json").text();
    }

    IsolatedProbeRequest request(std::string_view profile = kProfile) {
        const auto file = dir_ / "profile.yaml";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a run reads it. Binary mode keeps its size equal to the string's, which the size
        // limit test relies on.
        std::ofstream(file, std::ios::binary) << profile;
        return IsolatedProbeRequest{CORVENT_CORE_FIXTURE_DIR, work_dir(), file, std::nullopt, std::nullopt};
    }
    // A fixed name, so that the folder handed over in the request is the one whose removal is
    // checked after the run.
    std::filesystem::path work_dir() const { return dir_ / "quendara-isolated-0d6c3a5e-1b7b-4c61-9f4e-3c2a1b0e9d8f"; }

    // Checks the folder after failed setups as well as finished runs. The removal happens in a
    // destructor inside the call, so it is over by the time the result arrives here.
    std::expected<json::Json, std::string> run(const IsolatedProbeRequest& request) {
        auto report = run_isolated_probe(request, isolated_probe_seams(), table_);
        EXPECT_FALSE(std::filesystem::exists(work_dir())) << "the work folder was left behind";
        if (report) expect_sanitised(*report);
        return report;
    }

    static void expect_sanitised(const json::Json& report) {
        const std::string text = report.dump();
        // The group and country are searched with their JSON quotes: a bare Proxy would already
        // match the key explicitProxyRequest. Node names and address parts are searched bare, so
        // they are also found inside a longer failure text.
        for (const char* secret : {"192.", "\"DE\"", "\"Proxy\"", "de-1", "de-2", "jp-1", "127.0.0.1"}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
        }
        EXPECT_EQ(report.at("privateDataPrinted"), false);
        EXPECT_EQ(report.at("mode"), "local_proxy");
        EXPECT_EQ(report.at("boundary"), std::string(kBoundary));
    }

    corvent::testing::TempDir dir_;
    http::test::LoopbackServer lookups_;
    client_runtime::ProbeTable table_;
};

// Asks for neither a selected nor a saved path, so nodeSelectionApplied is true because nothing
// had to be applied.
TEST_F(IsolatedProbe, HealthyRunPasses) {
    const auto report = run(request());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->at("passed"), true) << report->dump(2);
    EXPECT_TRUE(report->at("error").is_null());
    for (const char* flag : {"coreReady", "explicitProxyRequest", "negativeControlBlockedAfterShutdown",
                             "nodeSelectionApplied", "ownedCoreStopped", "routeModeReadbackVerified",
                             "trafficObservedInOwnedCore"}) {
        EXPECT_EQ(report->at(flag), true) << flag;
    }
    EXPECT_TRUE(report->at("probeElapsedMs").is_number_unsigned());
    EXPECT_TRUE(report->at("probeFailure").is_null());
    EXPECT_EQ(report->at("environment").at("isolatedValidation"), true);
    // Keys in byte order, the environment's too.
    std::vector<std::string> keys;
    for (const auto& [key, value] : report->items()) keys.push_back(key);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    keys.clear();
    for (const auto& [key, value] : report->at("environment").items()) keys.push_back(key);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST_F(IsolatedProbe, PathScenarios) {
    struct Case {
        const char* name;
        std::optional<NodePath> selected;
        std::optional<NodePath> saved;
        json::Json error;
        bool node_selection_applied;
        bool saved_path_changed;
    };
    // A refused selection skips the probe, which gives proxy_probe_failed. A saved node that is
    // dead has to be left for a sibling, so savedPathChanged is true and the run passes. With the
    // healthy jp-1 saved, the group stays on it, and the run fails with saved_path_not_rescued
    // although its probe worked.
    const std::vector<Case> cases = {
        {"selected node not in its group", NodePath{"Proxy", "nowhere"}, std::nullopt, "proxy_probe_failed", false,
         false},
        {"selected node applied", NodePath{"Proxy", "jp-1"}, std::nullopt, json::Json(), true, false},
        {"dead saved node rescued by a sibling", std::nullopt, NodePath{"Proxy", "de-2"}, json::Json(), true, true},
        {"healthy saved node kept", std::nullopt, NodePath{"Proxy", "jp-1"}, "saved_path_not_rescued", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = request();
        probe.selected = c.selected;
        probe.saved = c.saved;
        const auto report = run(probe);
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ(report->at("error"), c.error) << report->dump(2);
        EXPECT_EQ(report->at("passed"), c.error.is_null());
        EXPECT_EQ(report->at("nodeSelectionApplied"), c.node_selection_applied);
        EXPECT_EQ(report->at("selectedPathRequested"), c.selected.has_value());
        EXPECT_EQ(report->at("savedPathRequested"), c.saved.has_value());
        EXPECT_EQ(report->at("savedPathChanged"), c.saved_path_changed);
        // Only the refused selection gets here; its probe was never sent, so the text is the fixed
        // not-ready one rather than a network error.
        if (!c.node_selection_applied) {
            EXPECT_EQ(report->at("probeFailure"), std::string(kProbeNotReady));
        }
    }
}

TEST_F(IsolatedProbe, CoreThatExitsAtStart) {
    // Needs a name: an unnamed temporary would remove the variable again before the run starts its
    // core.
    const CoreEnvironment exits("STANDIN_EXIT_AFTER_MS", "1");
    const auto report = run(request());
    // A core that fails to connect is a recorded finding, not a setup failure, so a full report
    // still comes back.
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->at("coreReady"), false);
    EXPECT_EQ(report->at("error"), "core_start_failed");
    EXPECT_EQ(report->at("probeFailure"), std::string(kProbeNotReady));
    EXPECT_EQ(report->at("passed"), false);
}

TEST_F(IsolatedProbe, SetupFailuresLeaveNoFolder) {
    // The length is n + 1 + (4194304 - n) = 4194305, one byte over the limit and so the smallest
    // size refused. The profile ends in a newline, so the padding is a YAML comment and only the
    // size can be the reason for the refusal.
    const std::string too_large = std::string(kProfile) + "#" +
                                  std::string(kProfileSizeLimit - kProfile.size(), 'x');
    ASSERT_EQ(too_large.size(), kProfileSizeLimit + 1);
    EXPECT_EQ(run(request(too_large)), std::unexpected(std::string(kProfileTooLarge)));
    auto missing = request();
    missing.profile_file = dir_ / "absent.yaml";
    EXPECT_EQ(run(missing), std::unexpected(std::string(kCannotReadProfile)));
    // Both runs end after the runtime is created but before it connects, so no lookup may have
    // reached the server.
    EXPECT_TRUE(lookups_.requests().empty());
}

// Covers the outcomes in turn: refused, taken without an answer, answered with an error status,
// and a client that cannot be built.
TEST(NegativeControl, OnlyAPortThatNoLongerTakesTheRequestIsBlocked) {
    client_runtime::ProbeTable table;
    // Names under .invalid never resolve, so any reply has to come from the port under test.
    table.echo_url = "http://lookup.invalid/?format=json";
    EXPECT_EQ(old_port_blocked(http::test::refusing_port(), table), true);
    // A port that still accepts the connection counts as blocked too, as long as no proxy answer
    // comes back.
    http::test::LoopbackServer closes([](const ServerRequest&) { return http::test::Reply{}; });
    EXPECT_EQ(old_port_blocked(closes.port(), table), true);
    // A proxy that still answers, even with an error, still carries traffic.
    http::test::LoopbackServer answers([](const ServerRequest&) { return reply(502, "bad gateway"); });
    EXPECT_EQ(old_port_blocked(answers.port(), table), false);
    // Port 0 is turned down while the client is being built, so the result is an error text and
    // not a verdict about the port.
    EXPECT_EQ(old_port_blocked(0, table), std::unexpected(std::string(client_runtime::kInvalidLocalProxy)));
}

}  // namespace
}  // namespace corvent::isolated_probe
