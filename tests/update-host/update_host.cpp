// A test program that is the client as far as its self-update goes: the
// updater over a data folder, the test build's release key and the test
// deployment (the stand-in download host), the machine's files and process
// starts, the test builds' guard waits. Built twice, as the running version
// (CORVENT_HOST_VERSION) and as the next one.
//
//   update_host --update-guard [PATH]   the guard, as the client runs it
//   update_host --data DIR [--shutdown ok|refuse]
//       JSON lines {"cmd", "args"} on standard input (update_status,
//       update_check, update_install, update_set_auto_install); one line
//       {"ok":true,"value":...} or {"ok":false,"error":...} for each, and a
//       line {"event","payload"} for each event; exit_application ends it.
//   update_host   (as the guard and the installer start a client)
//       reads "update_host.json" beside itself: {"data", "stayMs", "log"};
//       appends its status to the log when it starts and before it ends.
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "corvent/auth/deployment.hpp"
#include "corvent/base/file_io.hpp"
#include "corvent/base/json.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/client_update/updater.hpp"
#include "corvent/http/client.hpp"
#include "corvent/update/installer_download.hpp"
#include "corvent/update_guard/process_table.hpp"
#include "corvent/update_guard/testing/test_build_limits.hpp"

namespace {

using namespace corvent;
using json::Json;
namespace fs = std::filesystem;

// Guards standard output, so that lines from different threads do not mix and the process does not
// exit in the middle of one.
std::mutex g_out_mutex;

void write_line(const Json& line) {
    const auto text = json::dump_compact(line);
    std::lock_guard lock(g_out_mutex);
    // The fallback still carries "ok", so a reader waiting for an answer gets a failure instead of
    // waiting on.
    std::cout << (text ? *text : std::string(R"({"ok":false,"error":"unprintable"})")) << '\n' << std::flush;
}

class LineShell final : public bundle::BundleShell {
public:
    void emit(std::string_view event, std::string_view payload_json) override {
        // A payload that is not valid JSON is sent as a JSON string, so the event line itself
        // stays parseable.
        auto payload = json::parse_strict(payload_json);
        write_line(Json{{"event", event}, {"payload", payload ? *payload : Json(std::string(payload_json))}});
    }
    void reload_main_webview() override {}
    void exit_application() override {
        // Holding the lock lets a line in progress finish and keeps another from starting.
        // ExitProcess does not return, so the command that led here gets no answer and no
        // destructors on the stack run. The caller must not already hold the mutex.
        std::lock_guard lock(g_out_mutex);
        std::cout.flush();
        ExitProcess(0);
    }
};

// Stands in for the client's connection: it always reports itself disconnected, and its shutdown
// fails when the host was started with "--shutdown refuse".
class HostConnection final : public client_update::UpdateConnection {
public:
    explicit HostConnection(bool refuse) : refuse_(refuse) {}
    bool disconnected() override { return true; }
    std::expected<void, std::string> shutdown() override {
        if (refuse_) return std::unexpected(std::string("the connection is busy"));
        return {};
    }
    void authorise_exit() override {}

private:
    bool refuse_;
};

fs::path own_path() {
    std::wstring self(32768, L'\0');
    // Cuts the buffer to the length Windows reports; a failed call reports 0 and leaves an empty
    // path.
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return fs::path(self);
}

// Both callers declare this before the updater, so the shell and clock handed to the updater are
// destroyed after it.
struct HostSystem {
    std::shared_ptr<runtime::MonotonicClock> clock = runtime::steady_clock_source();
    LineShell shell;
};

std::expected<std::shared_ptr<client_update::Updater>, std::string> make_updater(const fs::path& data,
                                                                                   HostSystem& system) {
    const auto& deployment = auth::operator_deployment();
    auto client = http::make_http_client(update::updater_client_options(
        "corvent-updater/" CORVENT_HOST_VERSION, std::string(deployment.ca_pem)));
    // The values are positional and must keep the order of UpdaterSetup's members. A failed HTTP
    // client does not stop the host here; a null client is passed on instead.
    client_update::UpdaterSetup setup{data,
                                      CORVENT_HOST_VERSION,
                                      own_path(),
                                      static_cast<std::uint32_t>(GetCurrentProcessId()),
                                      client ? *client : nullptr,
                                      std::string(deployment.download_host),
                                      {update::TrustedKey{std::string(update::kReleaseKeyId),
                                                          CORVENT_TEST_RELEASE_PUBLIC_KEY}},
                                      system.shell,
                                      update_guard::system_guard_files(),
                                      files::system_write_ops(),
                                      *system.clock,
                                      update_guard::system_wall_clock(),
                                      client_update::system_update_launch()};
    // The same limits are given to the guard in run_guard(), so the updater and the guard work
    // with the same waits.
    setup.health_limits = update_guard::testing::test_build_guard_limits();
    return client_update::Updater::create(std::move(setup));
}

Json run_command(client_update::Updater& updater, HostConnection& connection, const Json& line) {
    // A line that is not an object, or whose "cmd" is missing or not a string, leaves the name
    // empty and ends in the unknown command answer.
    const auto* cmd = line.is_object() ? json::find_member(line, "cmd") : nullptr;
    const std::string name = cmd && cmd->is_string() ? cmd->get<std::string>() : "";
    if (name == "update_status") return Json{{"ok", true}, {"value", updater.update_status()}};
    if (name == "update_check") return Json{{"ok", true}, {"value", updater.update_check()}};
    if (name == "update_install") {
        // A successful install may end the process through the shell's exit_application, in which
        // case the answer below is never written.
        const auto done = updater.update_install(connection);
        return done ? Json{{"ok", true}, {"value", nullptr}} : Json{{"ok", false}, {"error", done.error()}};
    }
    if (name == "update_set_auto_install") {
        const auto* args = json::find_member(line, "args");
        const auto* enabled = args && args->is_object() ? json::find_member(*args, "enabled") : nullptr;
        if (!enabled || !enabled->is_boolean()) return Json{{"ok", false}, {"error", "enabled must be a boolean"}};
        const auto answer = updater.update_set_auto_install(enabled->get<bool>());
        return answer ? Json{{"ok", true}, {"value", *answer}} : Json{{"ok", false}, {"error", answer.error()}};
    }
    return Json{{"ok", false}, {"error", "unknown command " + name}};
}

int serve_commands(const fs::path& data, bool refuse) {
    HostSystem system;
    auto updater = make_updater(data, system);
    if (!updater) {
        write_line(Json{{"ok", false}, {"error", updater.error()}});
        return 1;
    }
    HostConnection connection(refuse);
    // Commands run one at a time, in order; closing standard input ends the loop and the host
    // returns 0.
    for (std::string line; std::getline(std::cin, line);) {
        // Without this, a blank line ending in CRLF would not count as empty and would be answered
        // as bad JSON.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const auto parsed = json::parse_strict(line);
        write_line(parsed ? run_command(**updater, connection, *parsed) : Json{{"ok", false}, {"error", "not JSON"}});
    }
    return 0;
}

void append_log(const fs::path& log, const Json& entry) {
    const auto text = json::dump_compact(entry);
    if (!text) return;
    // Append mode adds to what earlier hosts logged, and binary mode keeps the line end a bare
    // "\n". Failures are silent, so a missing entry is the only sign of one.
    FILE* out = _wfopen(log.c_str(), L"ab");
    if (out == nullptr) return;
    const std::string line = *text + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
    std::fclose(out);
}

// Started with no arguments: as a client that runs for a while.
int run_as_started_client() {
    // The configuration is looked up beside the program because a client started without arguments
    // has no other way to learn its folders. Exit code 3 marks a configuration problem, 1 an
    // updater that could not be created.
    const auto config_text = files::read_file(own_path().parent_path() / "update_host.json");
    if (!config_text) return 3;
    const auto config = json::parse_strict(*config_text);
    if (!config || !config->is_object()) return 3;
    const auto data = utf::to_wide(config->value("data", ""));
    const auto log = utf::to_wide(config->value("log", ""));
    if (!data || !log || data->empty() || log->empty()) return 3;
    HostSystem system;
    auto updater = make_updater(fs::path(*data), system);
    if (!updater) {
        append_log(*log, Json{{"version", CORVENT_HOST_VERSION}, {"event", "failed"}, {"error", updater.error()}});
        return 1;
    }
    // Logged after the updater exists, so the status can show what it found at startup, such as a
    // rollback notice.
    append_log(*log, Json{{"version", CORVENT_HOST_VERSION}, {"event", "started"},
                          {"status", (*updater)->update_status()}});
    // The updater stays alive during the sleep; without "stayMs" the wait is 0 and both entries
    // follow at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(config->value("stayMs", 0)));
    append_log(*log, Json{{"version", CORVENT_HOST_VERSION}, {"event", "stayed"},
                          {"status", (*updater)->update_status()}});
    return 0;
}

int run_guard(int argc, wchar_t** argv, int at) {
    std::optional<fs::path> config;
    // The path is optional: with the flag at index 1 and argc 3, argv[2] is taken; with argc 2 the
    // guard gets no path.
    if (at + 1 < argc) config = fs::path(argv[at + 1]);
    const auto clock = runtime::steady_clock_source();
    return update_guard::run_update_guard(config,
                                          {update_guard::system_guard_files(), update_guard::system_process_table(),
                                           *clock, update_guard::system_wall_clock()},
                                          update_guard::testing::test_build_guard_limits());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc <= 1) return run_as_started_client();
    std::optional<fs::path> data;
    bool refuse = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring_view arg(argv[i]);
        // Takes over at once, so arguments after the flag are left to run_guard() and not checked
        // here.
        if (arg == L"--update-guard") return run_guard(argc, argv, i);
        // The value is consumed with ++i. A "--data" in last place has none, so it falls through
        // to the unknown argument error and exit code 2.
        if (arg == L"--data" && i + 1 < argc) {
            data = fs::path(argv[++i]);
        } else if (arg == L"--shutdown" && i + 1 < argc) {
            // Any value other than "refuse" counts as "ok".
            refuse = std::wstring_view(argv[++i]) == L"refuse";
        } else {
            std::cerr << "update_host: unknown argument " << utf::from_wide(arg) << '\n';
            return 2;
        }
    }
    if (!data) return 2;
    return serve_commands(*data, refuse);
}
