#pragma once
// What the shell keeps while it runs; shared by the window procedure, the
// run loop and every AppHandle. Windows only.
#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>

#include "corvent/client/app/bridge.hpp"
#include "corvent/client/app/main_queue.hpp"
#include "corvent/client/app/shell.hpp"
#include "corvent/client/app/state_registry.hpp"
#include "corvent/client/app/tray.hpp"

namespace corvent::client::app {

inline constexpr UINT kRunWorkMessage = WM_APP + 1;
inline constexpr UINT kTrayMessage = kTrayCallbackMessage;
static_assert(kTrayMessage == WM_APP + 2);
// The application icon in the executable's resources.
inline constexpr int kIconResource = 1;

struct ShellCore {
    MainThreadQueue queue;
    StateRegistry states;
    std::thread::id main_thread;
    std::atomic<HWND> window{nullptr};
    std::weak_ptr<ShellCore> self;

    // Main thread only.
    WindowSettings settings;
    ShellHooks hooks;
    const assets::AssetProvider* assets = nullptr;
    std::unique_ptr<webview::WebViewHost> host;
    std::unique_ptr<Bridge> bridge;
    std::unique_ptr<TrayIcon> tray;
    TrayApiFactory make_tray_api;  // unset: the system's notification area
    UINT taskbar_created_message = 0;
    int exit_code = 0;

    AppHandle handle() { return AppHandle(self.lock()); }
};

// The main window's class, creation and placement (main_window_win32.cpp).
std::expected<HWND, ShellError> create_main_window(ShellCore& core);
void unregister_main_window_class();
std::optional<WindowState> read_window_state(HWND window);
// The tray's system side for the main window (tray_win32.cpp).
std::unique_ptr<TrayApi> make_win32_tray_api(HWND window, UINT callback_message);

}  // namespace corvent::client::app
