// ferrydock: the helper service and its console tool.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "corvent/base/utf.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/helper/command_line.hpp"
#include "ferrydock/cli.hpp"
#include "ferrydock/limits.hpp"
#include "ferrydock/system_runner.hpp"

namespace {

// The arguments after the program name as UTF-8; nullopt when one is not
// well-formed UTF-16 (such an argument is refused like any bad argument).
std::optional<std::vector<std::string>> command_line_arguments() {
    int count = 0;
    corvent::win32::UniqueLocalMemory owner(CommandLineToArgvW(GetCommandLineW(), &count));
    if (!owner) return std::nullopt;
    const auto* arguments = static_cast<wchar_t**>(owner.get());
    std::vector<std::string> out;
    for (int i = 1; i < count; ++i) {
        const std::wstring_view argument(arguments[i]);
        const std::u16string_view units(reinterpret_cast<const char16_t*>(argument.data()), argument.size());
        if (!corvent::utf::is_valid_utf16(units)) return std::nullopt;
        out.push_back(corvent::utf::from_wide(argument));
    }
    return out;
}

}  // namespace

int main() {
    // Every line ends in a bare line feed, as the texts are written.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const auto arguments = command_line_arguments();
    if (!arguments) {
        std::cerr << corvent::helper::kUsageLine << '\n';
        return ferrydock::kExitUsage;
    }
    ferrydock::SystemCommandRunner runner(ferrydock::deployment_limits());
    const int code = ferrydock::run_cli(*arguments, ferrydock::system_cli_machine(), runner, std::cout, std::cerr);
    std::cout.flush();
    std::cerr.flush();
    return code;
}
