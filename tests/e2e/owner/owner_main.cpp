// A second client process for the end-to-end tests: starts its own connection
// state over the real registry, connects in system_proxy mode, reports its
// core, and then waits to be killed.
//
// Usage: corvent_e2e_owner <core folder> <work folder> <report file>
// The report is JSON: {"corePid", "mixedPort", "controllerPort"} once
// connected, {"error"} when the start or the connect failed (exit code 1).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "corvent/base/atomic_json_file.hpp"
#include "corvent/base/json.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"
#include "machine_seams.hpp"
#include "recording_launcher.hpp"
#include "test_machine.hpp"

namespace {

using namespace corvent;

// The test reads either nothing or the whole report.
bool write_report(const std::filesystem::path& target, const json::Json& report) {
    return files::write_json_file_atomic(target, report).has_value();
}

// The arguments after the program name, as paths (the temporary folder may
// hold any character).
std::vector<std::filesystem::path> arguments() {
    std::vector<std::filesystem::path> out;
    int count = 0;
    LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &count);
    if (split == nullptr) return out;
    for (int i = 1; i < count; ++i) out.emplace_back(split[i]);
    LocalFree(split);
    return out;
}

constexpr std::string_view kProfile =
    "proxies:\n"
    "  - {name: node-a, type: http, server: 127.0.0.1, port: 9}\n"
    "proxy-groups:\n"
    "  - {name: Proxy, type: select, proxies: [node-a, DIRECT]}\n";

}  // namespace

int main() {
    const auto args = arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: corvent_e2e_owner <core folder> <work folder> <report file>\n");
        return 2;
    }
    e2e::TestMachine machine;
    auto launcher = std::make_shared<e2e::RecordingLauncher>();
    auto state = client_runtime::RuntimeAppState::create(args[0], args[1], false, e2e::machine_seams(machine, launcher));
    if (!state) {
        write_report(args[2], json::Json{{"error", state.error()}});
        return 1;
    }
    auto connected = state->connect({runtime::ConnectionMode::SystemProxy, std::nullopt},
                                    {"owner", std::string(kProfile)});
    if (!connected) {
        write_report(args[2], json::Json{{"error", connected.error().to_json().dump() + " / " +
                                                       state->engine().snapshot().message}});
        return 1;
    }
    json::Json report{{"corePid", launcher->last_pid().value_or(0)},
                      {"mixedPort", state->mixed_port()},
                      {"controllerPort", state->controller_port()}};
    if (!write_report(args[2], report)) return 1;
    // Killed from outside; never returns.
    for (;;) Sleep(INFINITE);
}
