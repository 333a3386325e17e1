/*
 * Decides what closing, quitting and the tray do, and makes sure the runtime is shut down before
 * the program leaves. Shutdown runs as a spawned task; on success it authorises the exit and then
 * closes the window or ends the application. On failure the program stays, and the reason goes out
 * as a veto event.
 */
#include "corvent/client/app/exit_protocol.hpp"

namespace corvent::client::app {
namespace {

void shutdown_then_close(const ExitContext& context) {
    auto done = context.runtime->shutdown();
    if (done) {
        // Must precede the close: a close request arriving without it would be held back again and
        // start another shutdown.
        context.runtime->set_exit_authorised();
        context.shell->close_main_window();
        return;
    }
    context.shell->emit(kShutdownVetoEvent, json::Json(done.error()));
}

void shutdown_then_exit(const ExitContext& context) {
    auto done = context.runtime->shutdown();
    if (done) {
        context.runtime->set_exit_authorised();
        context.shell->exit_application(0);
        return;
    }
    // Clears the mark set by request_app_exit; left set, each later quit would be ignored.
    context.desktop->exiting.store(false);
    context.shell->show_main_window();
    context.shell->emit(kShutdownVetoEvent, json::Json(done.error()));
}

}  // namespace

void handle_close_requested(const ExitContext& context, WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::CloseRequested) return;
    if (context.runtime->exit_authorised()) return;
    event.prevent_close();
    // Both flags are needed, since without a tray icon a hidden window would have no way back.
    if (context.desktop->close_to_tray.load() && context.desktop->tray_available.load()) {
        context.shell->hide_main_window();
        return;
    }
    // The closure copies the context because the task can outlast the caller's reference.
    context.shell->spawn("shutdown-then-close", [context] { shutdown_then_close(context); });
}

void request_app_exit(const ExitContext& context) {
    // The exchange sets and tests the flag in one step, so of two quits at once only one starts a
    // shutdown.
    if (context.desktop->exiting.exchange(true)) return;
    context.shell->spawn("shutdown-then-exit", [context] { shutdown_then_exit(context); });
}

json::Json desktop_exit(const ExitContext& context) {
    request_app_exit(context);
    return json::Json(nullptr);
}

void disconnect_from_tray(const ExitContext& context) {
    auto done = context.runtime->disconnect();
    if (done) return;
    context.shell->show_main_window();
    context.shell->emit(kShutdownVetoEvent, done.error());
}

void handle_tray_menu_event(const ExitContext& context, std::string_view item_id) {
    if (item_id == "show") {
        context.shell->show_main_window();
    } else if (item_id == "settings") {
        context.shell->show_main_window();
        context.shell->emit(kOpenSettingsEvent, json::Json(nullptr));
    } else if (item_id == "disconnect") {
        context.shell->spawn("disconnect-from-tray", [context] { disconnect_from_tray(context); });
    } else if (item_id == "restore-ui") {
        // The restore hook may be empty; the window is shown either way.
        if (context.restore_ui) context.restore_ui();
        context.shell->show_main_window();
    } else if (item_id == "quit") {
        request_app_exit(context);
    }
}

void handle_tray_icon_event(const ExitContext& context, TrayEvent event) {
    if (event == TrayEvent::LeftButtonUp) context.shell->show_main_window();
}

}  // namespace corvent::client::app
