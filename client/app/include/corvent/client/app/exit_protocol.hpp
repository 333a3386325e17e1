#pragma once
// The ways out that start inside the client (the close button, the tray's
// "quit", desktop_exit) and the tray's menu: each runs the connection's
// orderly shutdown first and lets the process go only when it succeeded. The
// shell and the connection are reached through two small seams, so every
// path runs with fakes as well as for real.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"
#include "corvent/client/app/desktop_state.hpp"
#include "corvent/client/app/shell.hpp"
#include "corvent/client/app/tray.hpp"

namespace corvent::client::app {

inline constexpr std::string_view kShutdownVetoEvent = "runtime-shutdown-veto";
inline constexpr std::string_view kOpenSettingsEvent = "desktop-open-settings";

// What the exit paths need of the shell. Every call may come from any thread;
// failures are the shell's own and are ignored.
class ExitShell {
public:
    virtual ~ExitShell() = default;
    virtual void show_main_window() = 0;
    virtual void hide_main_window() = 0;
    // Asks the main window to close again (the close handler sees it).
    virtual void close_main_window() = 0;
    virtual void exit_application(int code) = 0;
    virtual void emit(std::string_view event, const json::Json& payload) = 0;
    // Runs `work` on the shared task runner and returns at once.
    virtual void spawn(std::string name, std::function<void()> work) = 0;
};

// What the exit paths need of the connection.
class ExitRuntime {
public:
    virtual ~ExitRuntime() = default;
    // The orderly shutdown; the refusal text on failure.
    virtual std::expected<void, std::string> shutdown() = 0;
    // A disconnect; the connection error object on failure.
    virtual std::expected<void, json::Json> disconnect() = 0;
    virtual bool exit_authorised() const = 0;
    virtual void set_exit_authorised() = 0;
};

// Everything an exit path holds; the tasks keep their own copy.
struct ExitContext {
    std::shared_ptr<ExitShell> shell;
    std::shared_ptr<ExitRuntime> runtime;
    std::shared_ptr<DesktopState> desktop;
    // The tray's "restore-ui": the embedded UI again and the page reloaded.
    std::function<void()> restore_ui;
};

// A close request of the main window: goes ahead once the exit is
// authorised; otherwise it is stopped and the window hides into the tray or
// the shutdown runs and closes it again.
void handle_close_requested(const ExitContext& context, WindowEvent& event);
// The tray's "quit" and desktop_exit: one exit attempt at a time.
void request_app_exit(const ExitContext& context);
// desktop_exit: answers null at once, before the shutdown has run.
json::Json desktop_exit(const ExitContext& context);

// The tray's menu by item id, and its icon's events.
void handle_tray_menu_event(const ExitContext& context, std::string_view item_id);
void handle_tray_icon_event(const ExitContext& context, TrayEvent event);
// The tray's "disconnect": a refusal shows the window, then tells the page.
void disconnect_from_tray(const ExitContext& context);

}  // namespace corvent::client::app
