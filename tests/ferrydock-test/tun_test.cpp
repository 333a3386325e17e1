// TUN through the installed service. Wine has no Wintun driver: with the
// machine's network a start runs up to the adapter wait and ends "not_ready";
// the connected path runs with the test build's simulated adapter, which a
// running stand-in core announces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvent/base/json.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/helper/profile_sanitizer.hpp"
#include "corvent/helper/windows_path.hpp"
#include "corvent/profile/runtime_profile.hpp"
#include "corvent/profile/yaml_io.hpp"
#include "corvent/testing/process_alive.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "data_folder.hpp"
#include "installation.hpp"

namespace ferrydock::testing {
namespace {

using corvent::testing::read_text;
using corvent::testing::TempDir;

// Drives TUN sessions through the installed service and compares the client's answers with what
// the session leaves in the data folder. A test writes a profile to a scratch folder, hands its
// path to the client in a start-tun operation and reads one output line per operation. Where a
// test has to look at a live session or disturb it, a "pause" operation holds the client until a
// line arrives on its input. Afterwards the tests look for leftovers such as the journal,
// config.yaml or a mihomo.exe process, which must be gone once a session has ended.
const std::string kTunActive = R"({"type":"state","state":"tun_active"})";
const std::string kIdle = R"({"type":"state","state":"idle"})";
const std::string kPaused = R"({"paused":true})";

// A profile the service can run in TUN mode, with keys the sanitiser takes
// out for a core that runs as LocalSystem.
const std::string kProfile = R"(dns:
  enable: true
  nameserver:
    - 127.0.0.1
port: 7890
external-ui: ui
proxies:
  - {name: node-a, type: http, server: 127.0.0.1, port: 1}
proxy-groups:
  - {name: Proxy, type: select, proxies: [node-a, DIRECT]}
rules:
  - MATCH,DIRECT
)";

// The char8_t string makes the path constructor read the bytes as UTF-8; from a plain std::string,
// Windows would use the ANSI code page.
std::filesystem::path path_of(const std::string& utf8) { return std::u8string(utf8.begin(), utf8.end()); }

// The start operation for `text` written into `scratch`.
std::string start_with(const TempDir& scratch, const std::string& name, const std::string& text) {
    // The operation carries only the path, so the scratch folder has to stay until the client has
    // read the file.
    corvent::testing::write_text(scratch / name, text);
    return "start-tun=" + corvent::utf::path_to_utf8(scratch / name);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only text that ends in a newline counts as a line: "a\nb\n" gives "a" and "b", "a\nb" gives
    // just "a". A carriage return before the newline would stay in the line.
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The arguments the stand-in core logged at its start.
std::vector<std::string> core_arguments(const std::string& log) {
    const std::string marker = "msg=\"stand-in core argv=";
    const auto start = log.find(marker);
    if (start == std::string::npos) return {};
    const auto end = log.find(" SAFE_PATHS=", start);
    const auto quoted = log.substr(start + marker.size(), end - start - marker.size());
    // The list was encoded twice, as a JSON array and then as quoted log text, so it is decoded
    // twice. The cut-out piece has no quotes around it and gets them back here: [\"-d\"] in the
    // log becomes the text ["-d"] and then the one argument -d.
    const auto message = corvent::json::parse_strict("\"" + quoted + "\"");
    if (!message || !message->is_string()) return {};
    const auto argv = corvent::json::parse_strict(message->get<std::string>());
    return argv && argv->is_array() ? argv->get<std::vector<std::string>>() : std::vector<std::string>{};
}

// What follows `flag` in the arguments.
std::string argument_after(const std::vector<std::string>& arguments, const std::string& flag) {
    // Stops one short of the end, so a flag in last place yields an empty string and not a read
    // past the vector. Writing i + 1 also keeps an empty list from wrapping the unsigned size.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == flag) return arguments[i + 1];
    }
    return {};
}

// `kProfile` rewritten for the ports and secret in `written` and sanitised.
std::string sanitised_profile(const std::string& written, std::uint16_t mixed_port) {
    const auto document = corvent::profile::read_document(written);
    // The texts in angle brackets stand for failures. They cannot equal a real config, so the
    // caller's comparison fails and its message shows which step went wrong.
    if (!document) return "<unreadable>";
    // The secret and the controller port are not known to the test beforehand, so they are taken
    // from the written file. Everything else is worked out again from kProfile, which is what
    // makes the comparison mean something.
    const auto* secret = document->plain().text_field("secret");
    const auto* controller = document->plain().text_field("external-controller");
    if (!secret || !controller) return "<no controller>";
    const auto port = static_cast<std::uint16_t>(std::stoi(controller->substr(controller->rfind(':') + 1)));
    const auto rewritten = corvent::profile::rewrite_runtime_profile(
        {*secret, mixed_port, port, corvent::profile::ConnectionMode::Tun}, kProfile);
    if (!rewritten) return "<not rewritten>";
    return corvent::helper::sanitize_profile(*rewritten).value_or("<refused>");
}

struct RefusedProfile {
    const char* name;
    std::string text;
};

TEST(FerrydockTun, ARefusedProfileAnswersInvalidProfileAndLogsNothing) {
    Installation installation;
    ASSERT_TRUE(installed(installation));
    TempDir scratch;
    // The first text is the usable kProfile plus one script key, so that key alone causes the
    // refusal. The second is valid YAML of the wrong shape.
    const std::vector<RefusedProfile> cases = {
        {"a script", kProfile + "script:\n  code: 'def main(ctx, metadata): return \"DIRECT\"'\n"},
        {"not a mapping", "- a\n- b\n"},
    };
    // Both cases share one installation, so a file left by the first would also fail the second.
    for (const RefusedProfile& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = installation.run_client({start_with(scratch, "profile.yaml", c.text), "status"});
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->lines, (std::vector<std::string>{R"({"type":"error","code":"invalid_profile"})", kIdle}));
        // None of the three files may exist: the profile has to be refused before anything is
        // written for a session and before a core is started.
        EXPECT_FALSE(present(installation.data_dir() / L"run" / L"helper.log"));
        EXPECT_FALSE(present(installation.data_dir() / L"run" / L"config.yaml"));
        EXPECT_FALSE(present(installation.data_dir() / L"run" / L"runtime.log"));
    }
}

TEST(FerrydockTun, WithTheMachinesNetworkTheAdapterNeverComesAndTheStartEndsNotReady) {
    Installation installation;
    ASSERT_TRUE(installed(installation));
    TempDir scratch;
    // The stand-in starts and is ready, but announces no adapter: the
    // machine's network as it is under Wine.
    const auto run = installation.run_client(
        {start_with(scratch, "profile.yaml", kProfile + "x-standin:\n  tun-adapter: false\n"), "status"});
    ASSERT_TRUE(run.has_value());
    // The idle after the error shows that the failed start was undone and the service still
    // answers.
    EXPECT_EQ(run->lines, (std::vector<std::string>{R"({"type":"error","code":"not_ready"})", kIdle}));

    const auto run_dir = installation.data_dir() / L"run";
    // The core's own log says it was ready, so the missing adapter and not the core is what made
    // the start fail.
    EXPECT_NE(read_text(run_dir / L"runtime.log").find("RESTful API listening"), std::string::npos);
    const auto log = lines_of(read_text(run_dir / L"helper.log"));
    // The failure is logged exactly once. This must be an ASSERT because log[0] is read next.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(" start_tun failed after "), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("TunNotReady"), std::string::npos) << log[0];
    EXPECT_FALSE(present(run_dir / L"tun-journal.json"));
    EXPECT_FALSE(present(run_dir / L"config.yaml"));
    // An ended process may take a moment to leave the process list, so this check is repeated and
    // not made once.
    EXPECT_TRUE(eventually([&] { return processes_of(installation.data_dir() / L"mihomo.exe").empty(); }));
}

TEST(FerrydockTun, WithTheSimulatedAdapterItConnectsRelaysAndStops) {
    Installation installation;
    ASSERT_TRUE(installed(installation));
    TempDir scratch;
    // Six operations give six lines. The pause comes fourth, so the session stays up while the
    // test reads the run folder; stop and status run only after the test writes to the client.
    ChildProcess client = installation.start_client({start_with(scratch, "profile.yaml", kProfile), "endpoint",
                                                     R"(controller={"route":"selectedMember","group":"missing"})",
                                                     "pause", "stop", "status"});
    const auto connected = client.wait_for_lines(4);
    ASSERT_TRUE(connected.has_value());
    EXPECT_EQ((*connected)[0], kTunActive);
    const auto endpoint = corvent::json::parse_strict((*connected)[1]);
    ASSERT_TRUE(endpoint && endpoint->contains("mixedPort")) << (*connected)[1];
    const auto mixed_port = (*endpoint)["mixedPort"].get<std::uint16_t>();
    // The core's 404 comes back as it was, status and body.
    const auto relayed = corvent::json::parse_strict((*connected)[2]);
    ASSERT_TRUE(relayed.has_value()) << (*connected)[2];
    EXPECT_EQ((*relayed)["type"], "controller");
    EXPECT_EQ((*relayed)["status"], 404);
    EXPECT_NE((*relayed)["body"].get<std::string>().find("resource not found"), std::string::npos);
    EXPECT_EQ((*connected)[3], kPaused);

    const auto run_dir = installation.data_dir() / L"run";
    const auto runtime_log = read_text(run_dir / L"runtime.log");
    const auto arguments = core_arguments(runtime_log);
    // Compared as paths and not as text, since two spellings can name the same folder.
    EXPECT_TRUE(corvent::helper::same_path(path_of(argument_after(arguments, "-d")), run_dir))
        << runtime_log;
    EXPECT_TRUE(corvent::helper::same_path(path_of(argument_after(arguments, "-f")),
                                           run_dir / L"config.yaml"));
    EXPECT_NE(runtime_log.find("SAFE_PATHS=set"), std::string::npos);
    const auto written = read_text(run_dir / L"config.yaml");
    // The mixed port comes from the endpoint answer, so this also proves that the port told to the
    // client is the one in the core's config.
    EXPECT_EQ(written, sanitised_profile(written, mixed_port));
    EXPECT_EQ(written.find("external-ui"), std::string::npos);
    // The leading newline ties the match to the start of a line; a bare "port:" would also be
    // found inside "mixed-port:".
    EXPECT_EQ(written.find("\nport:"), std::string::npos);
    // Present during the session and, checked again below, gone after the stop.
    EXPECT_TRUE(present(run_dir / L"tun-journal.json"));

    // Ends the pause, after which the client goes on with stop and status.
    client.write_input("\n");
    const auto finished = client.wait();
    ASSERT_TRUE(finished.has_value());
    const auto lines = lines_of(finished->out);
    // The output holds everything from the start, including the four lines already seen, so the
    // answers to stop and status are at 4 and 5. The size is asserted before they are read.
    ASSERT_EQ(lines.size(), 6u) << finished->out;
    EXPECT_EQ(lines[4], kIdle);
    EXPECT_EQ(lines[5], kIdle);
    EXPECT_FALSE(present(run_dir / L"tun-journal.json"));
    EXPECT_FALSE(present(run_dir / L"config.yaml"));
    EXPECT_TRUE(eventually([&] { return processes_of(installation.data_dir() / L"mihomo.exe").empty(); }));
}

TEST(FerrydockTun, WhenItsLastClientLeftTunActiveTheServiceStopsItselfSoon) {
    Installation installation;
    ASSERT_TRUE(installed(installation));
    TempDir scratch;
    // There is no stop operation: the client ends while TUN is active, and ending the session is
    // left to the service.
    const auto run = installation.run_client({start_with(scratch, "profile.yaml", kProfile)});
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->lines, std::vector<std::string>{kTunActive});

    const auto stopped = installation.wait_for_state(SERVICE_STOPPED);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->dwCurrentState, DWORD{SERVICE_STOPPED});
    EXPECT_EQ(stopped->dwWin32ExitCode, 0u);
    // Checked once without polling: when the service reports stopped, its core must already be
    // gone. The journal below must have been removed by then too.
    EXPECT_TRUE(processes_of(installation.data_dir() / L"mihomo.exe").empty());
    EXPECT_FALSE(present(installation.data_dir() / L"run" / L"tun-journal.json"));
}

TEST(FerrydockTun, ACoreThatDiedIsTornDownByTheNextStatus) {
    Installation installation;
    ASSERT_TRUE(installed(installation));
    TempDir scratch;
    // The pause sits between the start and the status, which leaves a live session in which the
    // core can be killed.
    ChildProcess client =
        installation.start_client({start_with(scratch, "profile.yaml", kProfile), "pause", "status", "endpoint"});
    const auto connected = client.wait_for_lines(2);
    ASSERT_TRUE(connected.has_value());
    EXPECT_EQ(*connected, (std::vector<std::string>{kTunActive, kPaused}));

    const auto core = announced_core(installation.data_dir());
    ASSERT_TRUE(core.has_value());
    corvent::win32::UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, *core));
    ASSERT_TRUE(process);
    ASSERT_TRUE(TerminateProcess(process.get(), 9));
    // The core must really be gone before the client goes on; otherwise the status could still
    // find it alive and answer tun_active.
    ASSERT_FALSE(corvent::testing::still_alive_after(*core, std::chrono::seconds(30)));

    client.write_input("\n");
    const auto finished = client.wait();
    ASSERT_TRUE(finished.has_value());
    // The first request after the core's death already answers idle, and endpoint then finds no
    // session. The client gets no separate error about the dead core.
    EXPECT_EQ(lines_of(finished->out),
              (std::vector<std::string>{kTunActive, kPaused, kIdle, R"({"type":"error","code":"not_ready"})"}));
    EXPECT_FALSE(present(installation.data_dir() / L"run" / L"tun-journal.json"));
}

TEST(FerrydockTun, AServiceStopWhileASlowCoreStartsLeavesNoCore) {
    Installation installation;
    ASSERT_TRUE(installed(installation));
    TempDir scratch;
    // The delay of 3000 ms holds the core in its start, so the stop reaches the service while the
    // start-tun request is still open.
    ChildProcess client = installation.start_client(
        {start_with(scratch, "profile.yaml", kProfile + "x-standin:\n  start-delay-ms: 3000\n")});
    const auto core_executable = installation.data_dir() / L"mihomo.exe";
    // The stand-in announces itself before it waits.
    ASSERT_TRUE(eventually([&] { return announced_core(installation.data_dir()).has_value(); }));
    ASSERT_TRUE(installation.send_stop()) << GetLastError();

    const auto stopped = installation.wait_for_state(SERVICE_STOPPED);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->dwCurrentState, DWORD{SERVICE_STOPPED});
    // The bound of 10 seconds is longer than the core's start delay, so a core still in that delay
    // has time to go.
    EXPECT_TRUE(eventually([&] { return processes_of(core_executable).empty(); }, std::chrono::seconds(10)));
    // Only that the client ends is required here; its output and exit code are left open.
    EXPECT_TRUE(client.wait().has_value());
}

}  // namespace
}  // namespace ferrydock::testing
