// A second client process for the end-to-end tests: connects in system_proxy
// mode over the real registry, reports its core, and then waits to be killed.
//
// Usage: corvent_e2e_owner <core executable> <work folder> <report file>
// The report is JSON: {"corePid", "mixedPort", "controllerPort"} once
// connected, {"error"} when the connect failed (exit code 1).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "corvent/base/atomic_json_file.hpp"
#include "corvent/base/json.hpp"
#include "test_client.hpp"
#include "test_machine.hpp"

namespace {

// The test reads either nothing or the whole report.
bool write_report(const std::filesystem::path& target, const corvent::json::Json& report) {
    return corvent::files::write_json_file_atomic(target, report).has_value();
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

}  // namespace

int main() {
    const auto args = arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: corvent_e2e_owner <core executable> <work folder> <report file>\n");
        return 2;
    }
    using namespace corvent;
    e2e::TestMachine machine;
    e2e::TestClient client({args[0], args[1], std::chrono::seconds(60)}, machine.system_proxy());
    const std::string profile =
        "proxies:\n"
        "  - {name: node-a, type: http, server: 127.0.0.1, port: 9}\n"
        "proxy-groups:\n"
        "  - {name: Proxy, type: select, proxies: [node-a, DIRECT]}\n";
    auto connected = client.connect(runtime::ConnectionMode::SystemProxy, profile, "owner");
    if (!connected) {
        write_report(args[2], json::Json{{"error", connected.error()}});
        return 1;
    }
    json::Json report{{"corePid", client.platform().last_core_pid().value_or(0)},
                      {"mixedPort", client.mixed_port()},
                      {"controllerPort", client.controller_port()}};
    if (!write_report(args[2], report)) return 1;
    // Killed from outside; never returns.
    for (;;) Sleep(INFINITE);
}
