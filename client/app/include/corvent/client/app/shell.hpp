#pragma once
// The desktop shell: the main window with the web view, the managed states,
// the main thread's work queue, events to the page, and the hooks through
// which the client sets itself up, reacts to the window and answers the
// page's commands. The window and its web view live on the main thread;
// AppHandle reaches them from any thread.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"
#include "corvent/client/app/bridge.hpp"
#include "corvent/client/app/state_registry.hpp"
#include "corvent/client/app/tray.hpp"
#include "corvent/client/app/window_geometry.hpp"
#include "corvent/client/assets/asset_provider.hpp"
#include "corvent/client/webview/webview_host.hpp"

namespace corvent::client::app {

struct ShellError {
    enum class Kind {
        Window,    // the window could not be made or changed
        WebView,   // the web view could not be attached
        Delivery,  // the main thread or the page cannot take it (any more)
    };
    Kind kind = Kind::Window;
    std::string message;

    std::string display() const;
};

struct WindowSettings {
    std::string title;
    PixelSize inner_size{1360, 840};      // logical pixels, centred on the primary monitor
    PixelSize min_inner_size{640, 560};   // logical pixels
};

// The main window as the system sees it (for tests and diagnostics).
struct WindowState {
    bool visible = false;
    bool minimized = false;
    std::string title;
    unsigned dpi = 96;
    PixelRect outer;
    PixelSize inner;
    PixelSize min_track;  // what the window answers to WM_GETMINMAXINFO
};

struct ShellCore;
class TrayIcon;
struct TrayOptions;

// A handle on the running shell, cheap to copy and safe on any thread. Once
// the shell has ended, work offered to it is dropped unrun.
class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<ShellCore> core) : core_(std::move(core)) {}

    StateRegistry& states() const;
    template <typename T>
    void manage(std::shared_ptr<T> value) const {
        states().manage<T>(std::move(value));
    }
    template <typename T>
    std::shared_ptr<T> state() const {
        return states().get<T>();
    }

    // Runs `work` on the main thread; false (and `work` dropped unrun) once
    // the main window is gone.
    bool run_on_main(std::function<void()> work) const;
    bool on_main_thread() const;

    // Sends an event to the page. On the main thread the failure is the
    // page's; elsewhere the event is queued and only an ended shell fails.
    std::expected<void, ShellError> emit(std::string_view event, const json::Json& payload) const;
    // Stops the event loop with `code`; when that request cannot be
    // delivered, the process ends at once with it.
    void exit_application(int code) const;

    // These run on the main thread (queued from elsewhere); failures are ignored.
    void show_main_window() const;
    void hide_main_window() const;
    void reload_main_webview() const;
    // Asks the window to close as its close button does (the window-event hook may stop it).
    void close_main_window() const;
    std::expected<void, ShellError> set_main_window_title(std::string_view title) const;
    // Any thread: the main window's native handle (an HWND); none before the
    // window exists and once it is gone.
    std::optional<void*> main_window_handle() const;

    // Main thread only: none elsewhere and once the window is gone.
    std::optional<WindowState> main_window_state() const;
    // Main thread only: moves and sizes the window's outer rectangle.
    std::expected<WindowState, ShellError> set_main_window_rect(PixelRect rect) const;
    // Main thread only: the tray icon (one per shell), its menu opening on
    // the right button only.
    std::expected<void, ShellError> create_tray(TrayOptions options) const;

private:
    std::shared_ptr<ShellCore> core_;
};

// The operations by the names the rest of the client calls them.
std::expected<void, ShellError> emit(const AppHandle& app, std::string_view event, const json::Json& payload);
void exit_application(const AppHandle& app, int code);
void show_main_window(const AppHandle& app);
void reload_main_webview(const AppHandle& app);

struct WindowEvent {
    enum class Kind { CloseRequested, Destroyed };
    Kind kind = Kind::CloseRequested;
    bool close_prevented = false;

    // Keeps the window open (for a close request).
    void prevent_close() { close_prevented = true; }
};

struct ShellHooks {
    // Runs once on the main thread after the window exists, before the loop.
    std::function<std::expected<void, std::string>(const AppHandle&)> setup;
    std::function<void(const AppHandle&, WindowEvent&)> window_event;
    std::function<void(const AppHandle&, Invocation)> command;
};

struct ShellConfig {
    WindowSettings window;
    const assets::AssetProvider* assets = nullptr;  // outlives the shell
    std::unique_ptr<webview::WebViewHost> host;
    ShellHooks hooks;
    // Called on the main thread after setup, before the loop (test builds hook in here).
    std::function<void(const AppHandle&)> on_started;
    // The tray's system side; unset: the notification area (test builds record instead).
    TrayApiFactory make_tray_api;
};

// Builds the window and its web view, runs setup and then the event loop on
// the calling thread, which becomes the main thread. Returns the exit code
// the loop ended with: 0 once the last window has closed, or the code given
// to exit_application.
std::expected<int, ShellError> run_shell(ShellConfig config);

}  // namespace corvent::client::app
