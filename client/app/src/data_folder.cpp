/*
 * Finds the per-user data folder from the environment and the path of the running program from the
 * system. Each lookup reports failure as an empty optional and leaves the decision to the caller.
 */
#include "corvent/client/app/data_folder.hpp"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace corvent::client::app {

std::optional<std::filesystem::path> local_app_data() {
#ifdef _WIN32
    const wchar_t* value = _wgetenv(L"LOCALAPPDATA");
#else
    const char* value = std::getenv("LOCALAPPDATA");
#endif
    // An empty variable counts as unset; otherwise the folders appended to it would form a path
    // relative to the working directory.
    if (value == nullptr || *value == 0) return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> running_executable_path() {
#ifdef _WIN32
    std::vector<wchar_t> buffer(MAX_PATH);
    // The buffer doubles after each truncated answer: from 260 characters, the eighth try has
    // 33280.
    for (int tries = 0; tries < 8; ++tries) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        // A truncated name is reported with a length equal to the buffer size, so only a smaller
        // length proves the path is whole.
        if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
    return std::nullopt;
#else
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
#endif
}

std::optional<std::filesystem::path> app_data_folder(std::string_view app_identifier) {
    auto base = local_app_data();
    if (!base) return std::nullopt;
    return *base / std::string(app_identifier);
}

}  // namespace corvent::client::app
