// A test program that stands for a web browser: `record_url <file> <url>` writes the URL it was given to the
// file (UTF-8, whole or not at all). Tests register it as the https handler to see what the shell passed on.
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "corvent/base/utf.hpp"

int main() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count != 3) return 2;
    const std::wstring file = arguments[1];
    const std::string url = corvent::utf::from_wide(arguments[2]);
    LocalFree(arguments);
    const std::wstring partial = file + L".partial";
    {
        std::ofstream out(std::filesystem::path(partial), std::ios::binary | std::ios::trunc);
        out << url;
        if (!out) return 1;
    }
    return MoveFileExW(partial.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
