// Stands for the browser runtime's bootstrapper in tests: writes the folder it
// was started from and its arguments, one per line, to the file that
// CORVENT_FAKE_INSTALLER_RECORD names, and ends with code 0.
#include <windows.h>

#include <cstdio>
#include <string>

#include "corvent/base/utf.hpp"

int wmain(int argc, wchar_t** argv) {
    const wchar_t* record = _wgetenv(L"CORVENT_FAKE_INSTALLER_RECORD");
    if (record == nullptr || *record == 0) return 2;
    std::wstring self(MAX_PATH * 4, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::string text = corvent::utf::from_wide(self) + "\n";
    for (int i = 1; i < argc; ++i) text += corvent::utf::from_wide(argv[i]) + "\n";
    FILE* out = _wfopen(record, L"wb");
    if (out == nullptr) return 3;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    return 0;
}
