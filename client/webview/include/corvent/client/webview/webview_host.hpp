#pragma once
// The browser view inside the main window: the program's runs on the system's
// WebView2 runtime; the test build of the client puts its own in its place.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "corvent/client/assets/asset_provider.hpp"

namespace corvent::client::webview {

// Called on the window's thread.
struct PageCallbacks {
    // A message the page posted (text, meant to be JSON); only messages from
    // our own origin reach it.
    std::function<void(std::string_view message)> on_message;
    // A new document starts (first load, reload, navigation); whatever was
    // owed to the previous document is dropped.
    std::function<void()> on_new_document;
};

class WebViewHost {
public:
    virtual ~WebViewHost() = default;

    // Whether the browser runtime the host needs is installed; asked once
    // before the window exists.
    virtual bool runtime_available() = 0;

    // Creates the view in `window` (an HWND), serving `assets` and opening
    // "/index.html". Called on the window's thread; `assets` outlives the host.
    virtual std::expected<void, std::string> attach(void* window, const assets::AssetProvider& assets,
                                                    PageCallbacks callbacks) = 0;

    // Fits the view to the window's client area (after a resize or a DPI change).
    virtual void fit_to_window() = 0;

    // Posts one message (JSON text) to the current document; false when there
    // is no view or document to take it.
    virtual bool post(std::string_view message) = 0;

    // Reloads the current document; false when there is no view.
    virtual bool reload() = 0;
};

// The program's host: WebView2Loader.dll loaded by full path from
// `program_dir`, the browser's data in `user_data_dir`.
std::unique_ptr<WebViewHost> make_webview2_host(const std::filesystem::path& program_dir,
                                                const std::filesystem::path& user_data_dir);

}  // namespace corvent::client::webview
