/*
 * Checks path comparison done purely on text. normalize_path brings separators, the long-path
 * prefix and ASCII case to one form, same_path is tested for accepting just such differences, and
 * is_absolute_windows_path judges the start of the text. The paths need not exist.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvent/helper/windows_path.hpp"

namespace corvent::helper {
namespace windows_path_test_cases {
namespace {

// Goes through char8_t so the bytes are taken as UTF-8; plain chars could be read in the system
// code page on Windows.
std::filesystem::path u8(std::string_view text) { return std::filesystem::path(std::u8string(text.begin(), text.end())); }

// Doubled separators and non-ASCII capitals stay as they are. The UNC form of the prefix leaves
// unc\server, which differs from the normal form of \\Server.
TEST(NormalizePath, FoldsSeparatorsPrefixAndAsciiCase) {
    const struct {
        std::string path;
        std::string normal;
    } cases[] = {
        {R"(C:\Program Files\Tolvane\tolvane_windows.exe)", R"(c:\program files\tolvane\tolvane_windows.exe)"},
        {"C:/Program Files/Tolvane/APP.EXE", R"(c:\program files\tolvane\app.exe)"},
        {R"(\\?\C:\App\app.exe)", R"(c:\app\app.exe)"},
        {"//?/C:/App/app.exe", R"(c:\app\app.exe)"},
        {R"(\\?\UNC\Server\Share\app.exe)", R"(unc\server\share\app.exe)"},
        {R"(\\Server\Share\app.exe)", R"(\\server\share\app.exe)"},
        {R"(C:\Ünïcode\ÄPP.exe)", R"(c:\Ünïcode\Äpp.exe)"},
        {R"(C:\App\\app.exe)", R"(c:\app\\app.exe)"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_path(u8(c.path)), c.normal) << c.path;
}

// The short name, the ".." detour and the trailing space are refused, since nothing is resolved on
// disk.
TEST(SamePath, AdmitsTheSamePathWrittenAnotherWayOnly) {
    const std::string client = R"(C:\Program Files\Tolvane\tolvane_windows.exe)";
    const struct {
        std::string other;
        bool same;
    } cases[] = {
        {client, true},
        {R"(c:\PROGRAM FILES\tolvane\TOLVANE_WINDOWS.EXE)", true},
        {"C:/Program Files/Tolvane/tolvane_windows.exe", true},
        {R"(\\?\C:\Program Files\Tolvane\tolvane_windows.exe)", true},
        {R"(C:\PROGRA~1\Tolvane\tolvane_windows.exe)", false},
        {R"(C:\Program Files\Tolvane\..\Tolvane\tolvane_windows.exe)", false},
        {R"(D:\Program Files\Tolvane\tolvane_windows.exe)", false},
        {R"(C:\Program Files\Tolvane\tolvane_windows.exe )", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_path(u8(client), u8(c.other)), c.same) << c.other;
    EXPECT_FALSE(same_path(u8(R"(C:\Ä\a.exe)"), u8(R"(C:\ä\a.exe)")));
}

TEST(AbsoluteWindowsPath, NeedsADriveRootOrTwoLeadingSeparators) {
    const struct {
        std::string text;
        bool absolute;
    } cases[] = {
        {R"(C:\App\app.exe)", true},
        {"c:/app/app.exe", true},
        {R"(C:\)", true},
        {R"(\\server\share\app.exe)", true},
        {R"(\\?\C:\app.exe)", true},
        {R"(\\.\pipe\x)", true},
        {"C:app.exe", false},
        {R"(\app.exe)", false},
        {R"(\\)", false},
        {R"(\\\server)", false},
        {"app.exe", false},
        {R"(.\app.exe)", false},
        {"1:\\app.exe", false},
        {"", false},
        {std::string("C:\\a\0b", 6), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_absolute_windows_path(c.text), c.absolute) << c.text;
}

}  // namespace
}  // namespace windows_path_test_cases
}  // namespace corvent::helper
