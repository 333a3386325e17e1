// Stands for the release installer in the update tests. It appends one line
// to the scenario's log: its own path and its arguments, separated by tabs.
// Then, as the scenario file that CORVENT_UPDATE_SCENARIO names says
// ({"log", "replace", "next", "installDir", "exeName"}), it either copies
// "next" over installDir\exeName (retrying while the old client still holds
// it) and starts that with no arguments, not waiting for it, or does nothing.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "corvent/base/file_io.hpp"
#include "corvent/base/json.hpp"
#include "corvent/base/utf.hpp"

namespace {

namespace fs = std::filesystem;

void append(const fs::path& log, const std::string& line) {
    FILE* out = _wfopen(log.c_str(), L"ab");
    if (out == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fclose(out);
}

bool copy_when_free(const fs::path& from, const fs::path& to) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (CopyFileW(from.c_str(), to.c_str(), FALSE)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool start_plain(const fs::path& program) {
    std::wstring line = L"\"" + program.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    const auto folder = program.parent_path();
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                        &created))
        return false;
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    return true;
}

fs::path path_member(const corvent::json::Json& scenario, const char* name) {
    const auto wide = corvent::utf::to_wide(scenario.value(name, ""));
    return wide ? fs::path(*wide) : fs::path();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const wchar_t* scenario_path = _wgetenv(L"CORVENT_UPDATE_SCENARIO");
    if (scenario_path == nullptr || *scenario_path == 0) return 2;
    const auto text = corvent::files::read_file(fs::path(scenario_path));
    if (!text) return 2;
    const auto scenario = corvent::json::parse_strict(*text);
    if (!scenario || !scenario->is_object()) return 2;
    std::string line = corvent::utf::from_wide(argv[0]);
    for (int i = 1; i < argc; ++i) line += "\t" + corvent::utf::from_wide(argv[i]);
    append(path_member(*scenario, "log"), line + "\n");
    if (!scenario->value("replace", false)) return 0;
    const auto target = path_member(*scenario, "installDir") / path_member(*scenario, "exeName");
    if (!copy_when_free(path_member(*scenario, "next"), target)) {
        append(path_member(*scenario, "log"), "copy failed\n");
        return 3;
    }
    if (!start_plain(target)) {
        append(path_member(*scenario, "log"), "start failed\n");
        return 4;
    }
    return 0;
}
