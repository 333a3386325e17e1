#pragma once
// WebView2Loader.dll, loaded from the program's own folder by full path and
// never searched for. Windows only.
#include <windows.h>

#include <expected>
#include <filesystem>
#include <string>

#include "corvent/base/unique_resource.hpp"
#include "corvent/client/webview/webview_error.hpp"
#include "webview2_api.hpp"

namespace corvent::client::webview {

struct ModuleTraits {
    using Value = HMODULE;
    static Value empty() noexcept { return nullptr; }
    static bool valid(Value v) noexcept { return v != nullptr; }
    static void close(Value v) noexcept { ::FreeLibrary(v); }
};

class WebView2Loader {
public:
    static constexpr const wchar_t* file_name = L"WebView2Loader.dll";

    // Loads the library from `program_dir` (a full path) and resolves both
    // entry points; any failure names the call that failed.
    static std::expected<WebView2Loader, WebViewError> load(const std::filesystem::path& program_dir);

    // The installed runtime's version text; nothing when none is installed.
    std::expected<std::string, WebViewError> installed_version() const;

    api::CreateEnvironmentWithOptions create_environment = nullptr;

private:
    UniqueResource<ModuleTraits> module_;
    api::GetAvailableBrowserVersionString available_version_ = nullptr;
};

}  // namespace corvent::client::webview
