#include "ferrydock/executable_path.hpp"

#include <windows.h>

#include <string>

namespace ferrydock {

std::optional<std::filesystem::path> running_executable_path() {
    std::wstring name(MAX_PATH, L'\0');
    // Doubles the buffer until the name fits, up to the longest Win32 path.
    while (name.size() <= 32768) {
        const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return std::nullopt;
        if (length < name.size()) {
            name.resize(length);
            return std::filesystem::path(name);
        }
        name.resize(name.size() * 2);
    }
    return std::nullopt;
}

}  // namespace ferrydock
