// The update guard as the test builds run it: the machine's files and
// processes, with the test builds' waits of seconds in place of minutes.
#include <windows.h>

#include <optional>
#include <string_view>

#include "corvent/update_guard/testing/test_build_limits.hpp"
#include "corvent/update_guard/update_guard.hpp"

int wmain(int argc, wchar_t** argv) {
    using namespace corvent::update_guard;
    std::optional<std::filesystem::path> config;
    for (int i = 1; i < argc; ++i) {
        if (std::wstring_view(argv[i]) != L"--update-guard") continue;
        config = i + 1 < argc ? std::optional<std::filesystem::path>(argv[i + 1]) : std::nullopt;
        break;
    }
    const auto clock = corvent::runtime::steady_clock_source();
    return run_update_guard(config, {system_guard_files(), system_process_table(), *clock, system_wall_clock()},
                            testing::test_build_guard_limits());
}
