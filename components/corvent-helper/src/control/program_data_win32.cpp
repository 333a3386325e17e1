#include <windows.h>

#include "corvent/base/utf.hpp"
#include "corvent/helper/identity.hpp"

namespace corvent::helper {
namespace {

// The shell and COM libraries are loaded only when the folder is asked for,
// from the system folder: every program that links the helper link would
// otherwise load them (and what they pull in) at start.
using GetKnownFolderPath = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, PWSTR*);
using FreeTaskMemory = void(WINAPI*)(LPVOID);

// FOLDERID_ProgramData.
constexpr GUID kProgramDataFolder = {0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};

template <typename Function>
Function system_function(const wchar_t* library, const char* name) {
    HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

std::expected<std::filesystem::path, ProgramDataError> program_data_dir() {
    static const auto get_folder = system_function<GetKnownFolderPath>(L"shell32.dll", "SHGetKnownFolderPath");
    static const auto free_text = system_function<FreeTaskMemory>(L"ole32.dll", "CoTaskMemFree");
    if (get_folder == nullptr || free_text == nullptr) return program_data_dir_from(std::nullopt);
    PWSTR folder = nullptr;
    const HRESULT result = get_folder(kProgramDataFolder, 0, nullptr, &folder);
    // The text is allocated even when the call fails.
    std::optional<std::string> text;
    if (SUCCEEDED(result) && folder != nullptr) text = utf::from_wide(folder);
    if (folder != nullptr) free_text(folder);
    if (!text) return program_data_dir_from(std::nullopt);
    return program_data_dir_from(std::string_view(*text));
}

}  // namespace corvent::helper
