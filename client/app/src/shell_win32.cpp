// Running the shell: the window, its web view and the page bridge, setup,
// and the event loop; and AppHandle, which reaches them from any thread.
#include <string>

#include "corvent/base/os_error.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/client/app/command_guard.hpp"
#include "corvent/client/app/panic.hpp"
#include "shell_core.hpp"

namespace corvent::client::app {
namespace {

// The callbacks hold the core by plain reference, so the web view host must be gone before the
// core is. Both check the bridge first, because it is created and dropped separately from the
// host.
webview::PageCallbacks page_callbacks(ShellCore& core) {
    webview::PageCallbacks callbacks;
    callbacks.on_new_document = [&core] {
        if (core.bridge) core.bridge->new_document();
    };
    callbacks.on_message = [&core](std::string_view message) {
        if (!core.bridge) return;
        core.bridge->receive(message, [&core](Invocation invocation) {
            if (core.hooks.command) {
                core.hooks.command(core.handle(), std::move(invocation));
            } else {
                // Without a command hook the call is refused explicitly, so the page gets an
                // answer instead of waiting for one.
                invocation.responder.reject(json::Json(std::string(kCommandDenied)));
            }
        });
    };
    return callbacks;
}

// Joins the two directions: the bridge sends text out through the host, and the host's page
// callbacks feed the bridge. The bridge is built before the host attaches, so a page that loads at
// once finds it in place.
std::expected<void, ShellError> attach_web_view(ShellCore& core, HWND window) {
    core.bridge = std::make_unique<Bridge>(
        [&core](std::string_view text) { return core.host && core.host->post(text); },
        [weak = core.self](std::function<void()> work) {
            const auto shell = weak.lock();
            return shell && shell->queue.push(std::move(work));
        });
    auto attached = core.host->attach(window, *core.assets, page_callbacks(core));
    if (!attached) return std::unexpected(ShellError{ShellError::Kind::WebView, attached.error()});
    return {};
}

int run_event_loop() {
    MSG message{};
    // GetMessageW gives 0 for WM_QUIT and -1 for an error, so the test for more than zero stops on
    // both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // For WM_QUIT this is the code given to PostQuitMessage.
    return static_cast<int>(message.wParam);
}

// Ends the shell's window and what hangs on it, whatever state the run left.
struct WindowCleanup {
    ShellCore& core;
    // Runs on each return from run_shell after the window exists. AppHandles held elsewhere can
    // keep the core alive for longer, so the window, host and bridge are released here and not
    // left to the core's destructor. The host goes before the bridge because its callbacks lead
    // there, and the class goes last because Windows will not unregister one that still has
    // windows.
    ~WindowCleanup() {
        if (HWND window = core.window.load()) DestroyWindow(window);
        core.queue.close();
        core.host.reset();
        core.bridge.reset();
        unregister_main_window_class();
    }
};

}  // namespace

std::string ShellError::display() const {
    switch (kind) {
        case Kind::Window:
            return "window: " + message;
        case Kind::WebView:
            return "web view: " + message;
        case Kind::Delivery:
            return "delivery: " + message;
    }
    return message;
}

// The calling thread becomes the main thread and stays here until the loop ends. The result is the
// exit code, or an error if the window or web view could not be made.
std::expected<int, ShellError> run_shell(ShellConfig config) {
    auto core = std::make_shared<ShellCore>();
    // Must be set before the first handle() call and before the bridge copies it; both start from
    // this weak reference.
    core->self = core;
    core->main_thread = std::this_thread::get_id();
    core->settings = std::move(config.window);
    core->hooks = std::move(config.hooks);
    core->assets = config.assets;
    core->host = std::move(config.host);
    core->make_tray_api = std::move(config.make_tray_api);
    if (core->assets == nullptr || !core->host) {
        return std::unexpected(ShellError{ShellError::Kind::WebView, "no web view host or assets"});
    }
    auto window = create_main_window(*core);
    if (!window) return std::unexpected(window.error());
    core->window.store(*window);
    // Declared after the core, so it is destroyed first and its reference stays valid.
    WindowCleanup cleanup{*core};
    // The wake-up only posts a message, so work may be pushed from any thread and still runs on
    // the one that owns the window.
    core->queue.set_wake([window = *window] { PostMessageW(window, kRunWorkMessage, 0, 0); });
    if (auto attached = attach_web_view(*core, *window); !attached) return std::unexpected(attached.error());
    ShowWindow(*window, SW_SHOW);
    SetForegroundWindow(*window);
    const AppHandle app = core->handle();
    if (core->hooks.setup) {
        // Setup runs on the main thread before the loop starts. Work it queues therefore waits
        // until the loop runs, and a failure ends in a panic, not in a returned error.
        if (auto done = core->hooks.setup(app); !done) panic("Failed to setup app: " + done.error());
    }
    if (config.on_started) config.on_started(app);
    return run_event_loop();
}

StateRegistry& AppHandle::states() const { return core_->states; }

bool AppHandle::run_on_main(std::function<void()> work) const { return core_->queue.push(std::move(work)); }

bool AppHandle::on_main_thread() const { return std::this_thread::get_id() == core_->main_thread; }

// On the main thread the result tells whether the bridge took the event. From another thread
// success means only that the work was queued; a later failure to deliver is dropped.
std::expected<void, ShellError> AppHandle::emit(std::string_view event, const json::Json& payload) const {
    if (on_main_thread()) {
        if (!core_->bridge) return std::unexpected(ShellError{ShellError::Kind::Delivery, "no page"});
        auto sent = core_->bridge->emit(event, payload);
        if (!sent) return std::unexpected(ShellError{ShellError::Kind::Delivery, sent.error()});
        return {};
    }
    // The name and payload are copied because the caller's view and reference may be gone when the
    // work runs.
    auto queued = run_on_main([core = core_, name = std::string(event), payload] {
        if (core->bridge) (void)core->bridge->emit(name, payload);
    });
    if (!queued) return std::unexpected(ShellError{ShellError::Kind::Delivery, "the shell has ended"});
    return {};
}

// Queued even when called on the main thread, so the window is not destroyed beneath the caller.
// With no window left, the quit message is posted directly to end the loop.
void AppHandle::exit_application(int code) const {
    const bool queued = run_on_main([core = core_, code] {
        core->exit_code = code;
        if (HWND window = core->window.load()) {
            DestroyWindow(window);
        } else {
            PostQuitMessage(code);
        }
    });
    // A refused push means no loop will run the work any more, so the process is ended directly.
    if (!queued) end_process(code);
}

void AppHandle::show_main_window() const {
    (void)run_on_main([core = core_] {
        HWND window = core->window.load();
        if (window == nullptr) return;
        ShowWindow(window, SW_SHOW);
        // SW_SHOW leaves a minimised window minimised, so that case needs a restore as well.
        if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
        SetForegroundWindow(window);
        SetFocus(window);
    });
}

void AppHandle::hide_main_window() const {
    (void)run_on_main([core = core_] {
        if (HWND window = core->window.load()) ShowWindow(window, SW_HIDE);
    });
}

void AppHandle::reload_main_webview() const {
    (void)run_on_main([core = core_] {
        if (core->host) (void)core->host->reload();
    });
}

void AppHandle::close_main_window() const {
    // Posting works from any thread and sends the request through the window procedure, which
    // decides what closing means, unlike exit_application, which destroys the window.
    if (HWND window = core_->window.load()) PostMessageW(window, WM_CLOSE, 0, 0);
}

// The text is converted first, so bad UTF-8 is reported on whichever thread asks. Off the main
// thread the call queues itself again with a copy of the title, and an error from that second run
// is dropped.
std::expected<void, ShellError> AppHandle::set_main_window_title(std::string_view title) const {
    const auto wide = utf::to_wide(title);
    if (!wide) return std::unexpected(ShellError{ShellError::Kind::Window, "title is not UTF-8"});
    if (!on_main_thread()) {
        if (run_on_main([app = *this, text = std::string(title)] { (void)app.set_main_window_title(text); })) return {};
        return std::unexpected(ShellError{ShellError::Kind::Delivery, "the shell has ended"});
    }
    HWND window = core_->window.load();
    if (window == nullptr || !SetWindowTextW(window, wide->c_str())) {
        return std::unexpected(ShellError{ShellError::Kind::Window, last_os_error("SetWindowTextW").display()});
    }
    return {};
}

std::optional<void*> AppHandle::main_window_handle() const {
    HWND window = core_->window.load();
    if (window == nullptr) return std::nullopt;
    return static_cast<void*>(window);
}

// Off the main thread the answer is empty, the same as when no state can be read.
std::optional<WindowState> AppHandle::main_window_state() const {
    if (!on_main_thread()) return std::nullopt;
    return read_window_state(core_->window.load());
}

std::expected<WindowState, ShellError> AppHandle::set_main_window_rect(PixelRect rect) const {
    HWND window = core_->window.load();
    if (!on_main_thread() || window == nullptr) {
        return std::unexpected(ShellError{ShellError::Kind::Window, "no main window on this thread"});
    }
    // SWP_NOZORDER makes Windows ignore the null insert-after argument, so the window moves
    // without changing its place in the stack or taking focus.
    if (!SetWindowPos(window, nullptr, rect.left, rect.top, rect.width(), rect.height(), SWP_NOZORDER | SWP_NOACTIVATE)) {
        return std::unexpected(ShellError{ShellError::Kind::Window, last_os_error("SetWindowPos").display()});
    }
    // The state is read back because Windows may adjust the requested size, so the caller gets the
    // real placement.
    auto state = read_window_state(window);
    if (!state) return std::unexpected(ShellError{ShellError::Kind::Window, "the window is gone"});
    return *state;
}

std::expected<void, ShellError> AppHandle::create_tray(TrayOptions options) const {
    HWND window = core_->window.load();
    if (!on_main_thread() || window == nullptr) {
        return std::unexpected(ShellError{ShellError::Kind::Window, "no main window on this thread"});
    }
    // A configured factory replaces the system's notification area; otherwise tray events arrive
    // at the main window as kTrayMessage.
    auto api = core_->make_tray_api ? core_->make_tray_api(options) : make_win32_tray_api(window, kTrayMessage);
    auto tray = TrayIcon::create(std::move(api), std::move(options));
    if (!tray) return std::unexpected(ShellError{ShellError::Kind::Window, tray.error()});
    // An earlier tray is replaced only after the new one has been created, so a failure leaves it
    // in place.
    core_->tray = std::move(*tray);
    return {};
}

std::expected<void, ShellError> emit(const AppHandle& app, std::string_view event, const json::Json& payload) {
    return app.emit(event, payload);
}

void exit_application(const AppHandle& app, int code) { app.exit_application(code); }

void show_main_window(const AppHandle& app) { app.show_main_window(); }

void reload_main_webview(const AppHandle& app) { app.reload_main_webview(); }

}  // namespace corvent::client::app
