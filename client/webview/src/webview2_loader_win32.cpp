/*
 * Loads the WebView2 loader library and resolves the two functions the host needs from it. load()
 * returns either a complete loader or an error; on an early return the half-filled object goes out
 * of scope and frees the library. The resolved pointers lead into that library, so they are valid
 * only as long as the module handle kept beside them.
 */
#include "webview2_loader_win32.hpp"

#include "com_support.hpp"
#include "corvent/base/utf.hpp"

namespace corvent::client::webview {
namespace {

// The export's name goes into the error as its detail, so the message tells which of the two is
// missing.
template <typename Function>
std::expected<Function, WebViewError> resolve(HMODULE module, const char* name) {
    auto* address = reinterpret_cast<void*>(GetProcAddress(module, name));
    if (address == nullptr) {
        return std::unexpected(WebViewError::os("GetProcAddress", GetLastError(), name));
    }
    return reinterpret_cast<Function>(address);
}

}  // namespace

std::expected<WebView2Loader, WebViewError> WebView2Loader::load(const std::filesystem::path& program_dir) {
    // Checked up front because LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR requires a full path.
    if (!program_dir.is_absolute()) {
        return std::unexpected(WebViewError::usage("the program folder is not a full path: " +
                                                   utf::path_to_utf8(program_dir)));
    }
    const auto path = program_dir / file_name;
    WebView2Loader loader;
    // A full path, and the library's own dependencies from its folder and
    // System32 only: the DLL search path is never consulted.
    loader.module_.reset(LoadLibraryExW(path.c_str(), nullptr,
                                        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!loader.module_) {
        return std::unexpected(WebViewError::os("LoadLibraryExW", GetLastError(), utf::path_to_utf8(path)));
    }
    auto create = resolve<api::CreateEnvironmentWithOptions>(loader.module_.get(),
                                                             "CreateCoreWebView2EnvironmentWithOptions");
    auto version = resolve<api::GetAvailableBrowserVersionString>(loader.module_.get(),
                                                                  "GetAvailableCoreWebView2BrowserVersionString");
    if (!create) {
        return std::unexpected(create.error());
    }
    if (!version) {
        return std::unexpected(version.error());
    }
    loader.create_environment = *create;
    loader.available_version_ = *version;
    return loader;
}

// The null argument asks about the runtime installed on the system, matching the null browser
// folder the host passes when it creates the environment.
std::expected<std::string, WebViewError> WebView2Loader::installed_version() const {
    com::TaskString version;
    const HRESULT result = available_version_(nullptr, version.put());
    if (FAILED(result)) {
        return std::unexpected(WebViewError::com("GetAvailableCoreWebView2BrowserVersionString", result));
    }
    return version.utf8();
}

}  // namespace corvent::client::webview
