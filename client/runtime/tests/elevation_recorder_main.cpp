// A program for the elevated-start tests: writes the arguments after its
// first one, as its C runtime splits its command line, as a JSON array into
// the file its first argument names, then ends with exit code 2.
#include <windows.h>
#include <shellapi.h>

#include <fstream>

#include "corvent/base/json.hpp"
#include "corvent/base/utf.hpp"

int main() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr || count < 2) return 3;
    corvent::json::Json arguments = corvent::json::Json::array();
    for (int i = 2; i < count; ++i) arguments.push_back(corvent::utf::from_wide(wide[i]));
    std::ofstream out(std::filesystem::path(wide[1]), std::ios::binary);
    LocalFree(wide);
    out << arguments.dump();
    return out ? 2 : 4;
}
