#pragma once
// The browser view on the system's WebView2 runtime. Windows only.
#include <windows.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "com_support.hpp"
#include "corvent/client/webview/webview_error.hpp"
#include "corvent/client/webview/webview_host.hpp"
#include "webview2_api.hpp"
#include "webview2_loader_win32.hpp"

namespace corvent::client::webview {

// This thread's membership of a single-threaded COM apartment, which the
// runtime needs on the window's thread.
class ComApartment {
public:
    ComApartment() = default;
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment();
    std::expected<void, WebViewError> enter();

private:
    bool entered_ = false;
};

// Runs the thread's messages until `done` holds, for at most `limit_ms`. A
// quit request that arrives meanwhile is put back for the caller's loop and
// ends the wait.
std::expected<void, WebViewError> pump_messages_until(const std::function<bool()>& done, DWORD limit_ms,
                                                      std::string_view waiting_for);

class WebView2Host final : public WebViewHost {
public:
    WebView2Host(std::filesystem::path program_dir, std::filesystem::path user_data_dir);
    ~WebView2Host() override;

    bool runtime_available() override;
    std::expected<void, std::string> attach(void* window, const assets::AssetProvider& assets,
                                            PageCallbacks callbacks) override;
    void fit_to_window() override;
    bool post(std::string_view message) override;
    bool reload() override;

private:
    std::expected<void, WebViewError> load_loader();
    std::expected<void, WebViewError> create_environment();
    std::expected<void, WebViewError> create_controller();
    std::expected<void, WebViewError> subscribe();
    std::expected<void, WebViewError> open_page();
    void unsubscribe();

    // Event handlers (on the window's thread).
    HRESULT on_navigation_starting(api::ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_web_message(api::ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_new_window(api::ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT on_web_resource(api::ICoreWebView2WebResourceRequestedEventArgs* args);

    std::filesystem::path program_dir_;
    std::filesystem::path user_data_dir_;
    std::optional<WebView2Loader> loader_;
    ComApartment apartment_;
    HWND window_ = nullptr;
    const assets::AssetProvider* assets_ = nullptr;
    PageCallbacks callbacks_;
    com::Ref<api::ICoreWebView2Environment> environment_;
    com::Ref<api::ICoreWebView2Controller> controller_;
    com::Ref<api::ICoreWebView2> view_;
    std::vector<std::function<void()>> unsubscribers_;
};

}  // namespace corvent::client::webview
