#include <windows.h>

#include <string>

#include "corvent/auth/core_types.hpp"

namespace corvent::auth {

std::filesystem::path executable_folder() {
    // Long paths do not fit MAX_PATH: the buffer grows until the whole name fits.
    std::wstring name(MAX_PATH, L'\0');
    for (int tries = 0; tries < 8; ++tries) {
        const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return {};
        if (length < name.size()) {
            name.resize(length);
            return std::filesystem::path(name).parent_path();
        }
        name.resize(name.size() * 2);
    }
    return {};
}

}  // namespace corvent::auth
