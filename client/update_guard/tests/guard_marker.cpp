// A stand-in program for the Windows guard tests: it records that it ran by
// writing "<its own file name>.ran" beside itself, holding its arguments;
// with "--stay" it then waits a minute, as a client that keeps running.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    wchar_t own[MAX_PATH + 1]{};
    const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 3;
    const std::wstring marker = std::wstring(own, length) + L".ran";
    HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 4;
    std::string text;
    for (int i = 1; i < argc; ++i) {
        for (const wchar_t* c = argv[i]; *c; ++c) text += static_cast<char>(*c < 0x80 ? *c : '?');
        text += '\n';
    }
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    if (argc > 1 && std::wstring(argv[1]) == L"--stay") Sleep(60'000);
    return 0;
}
