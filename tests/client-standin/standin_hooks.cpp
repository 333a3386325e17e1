/*
 * Carries out the named hooks a test posts to the running client, against its shell, its dialogs
 * double and its tray double. The set_hook functions store these three in globals under one mutex;
 * run_hook picks the handler by name, and handlers work on copies taken under that lock. Work that
 * reads or changes the window and needs an answer goes through on_main, which queues it on the
 * main thread and waits. Actions that may take away the window or the program are put in
 * after_send, so the test gets its answer first.
 */
#include "standin_hooks.hpp"

#include <charconv>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "corvent/base/json.hpp"
#include "corvent/client/app/panic.hpp"
#include "corvent/client/app/tray.hpp"

namespace corvent::client::standin {
namespace {

using json::Json;

// Guards the three globals below. It is held only while one is copied or replaced, never while a
// hook waits for the main thread; otherwise a setter called there could block against that wait.
std::mutex g_mutex;
std::optional<app::AppHandle> g_app;
std::shared_ptr<app::testing::EnvironmentDialogs> g_dialogs;
std::shared_ptr<app::testing::TrayDouble> g_tray;

// The returned copy keeps the double alive for the caller even if the global is replaced
// meanwhile.
std::shared_ptr<app::testing::TrayDouble> hook_tray() {
    std::lock_guard lock(g_mutex);
    return g_tray;
}

std::optional<app::AppHandle> hook_shell() {
    std::lock_guard lock(g_mutex);
    return g_app;
}

std::shared_ptr<app::testing::EnvironmentDialogs> hook_dialogs() {
    std::lock_guard lock(g_mutex);
    return g_dialogs;
}

// Runs `work` on the main thread and waits for its answer; none when the
// shell ended or the server stops first.
std::optional<Json> on_main(const app::AppHandle& shell, std::function<Json()> work, const std::atomic<bool>& stopping) {
    // The promise is shared with the queued closure, which may still run after this function has
    // given up waiting. For the same reason the work passed in must capture by value, never by
    // reference to the request.
    auto promise = std::make_shared<std::promise<Json>>();
    auto answer = promise->get_future();
    if (!shell.run_on_main([promise, work = std::move(work)] { promise->set_value(work()); })) return std::nullopt;
    // Waits in steps of 100 ms so that a stopping server is noticed soon, even if the main thread
    // never gets to the work.
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (stopping) return std::nullopt;
    }
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::nullopt;  // dropped unrun: the window is gone
    }
}

// Without a window the answer holds "exists" alone, so a test must check that before it reads the
// other fields.
Json state_json(const std::optional<app::WindowState>& state) {
    if (!state) return Json{{"exists", false}};
    return Json{{"exists", true},
                {"visible", state->visible},
                {"minimized", state->minimized},
                {"title", state->title},
                {"dpi", state->dpi},
                {"outer", {{"left", state->outer.left}, {"top", state->outer.top},
                           {"width", state->outer.width()}, {"height", state->outer.height()}}},
                {"inner", {{"width", state->inner.width}, {"height", state->inner.height}}},
                {"minTrack", {{"width", state->min_track.width}, {"height", state->min_track.height}}}};
}

// A missing, non-numeric or overflowing value leaves the fallback in place, because from_chars
// does not write on failure. Trailing text is ignored: "12px" gives 12.
int int_param(const HttpRequest& request, std::string_view name, int fallback) {
    const std::string text = request.param(name);
    int value = fallback;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// No value means the main thread gave no answer, hence 503. A value that cannot be written as JSON
// is sent as null with status 200.
HttpResponse answered(std::optional<Json> value) {
    if (!value) return HttpResponse::text(503, "the shell has ended");
    return HttpResponse::json(json::dump_compact(*value).value_or("null"));
}

// The "ok" only says that the hook was accepted: the action starts after the answer is sent, so a
// test has to wait for its effect.
HttpResponse ok_then(std::function<void()> action) {
    HttpResponse response = HttpResponse::json(R"({"ok":true})");
    response.after_send = std::move(action);
    return response;
}

HttpResponse emit_hook(const app::AppHandle& shell, const HttpRequest& request, const std::atomic<bool>& stopping) {
    // An empty body emits a null payload. A body that does not parse is refused before the main
    // thread is involved, while a failed emit is answered with 200 and "ok":false.
    auto payload = request.body.empty() ? std::expected<Json, json::JsonError>(Json()) : json::parse_strict(request.body);
    if (!payload) return HttpResponse::text(400, "payload is not JSON");
    return answered(on_main(shell, [shell, name = request.param("name"), value = *payload] {
        const auto sent = app::emit(shell, name, value);
        return sent ? Json{{"ok", true}} : Json{{"ok", false}, {"error", sent.error().display()}};
    }, stopping));
}

HttpResponse resize_hook(const app::AppHandle& shell, const HttpRequest& request, const std::atomic<bool>& stopping) {
    const int width = int_param(request, "width", 0);
    const int height = int_param(request, "height", 0);
    return answered(on_main(shell, [shell, width, height] {
        const auto now = shell.main_window_state();
        if (!now) return state_json(now);
        // Width and height are the outer size, and the top left corner stays put: a window at 100,
        // 50 resized to 800 by 600 gets the rectangle 100, 50, 900, 650.
        const auto after = shell.set_main_window_rect(
            {now->outer.left, now->outer.top, now->outer.left + width, now->outer.top + height});
        // A failed change is answered with "exists":false, just as when there is no window.
        return state_json(after ? std::optional(*after) : std::nullopt);
    }, stopping));
}

HttpResponse title_hook(const app::AppHandle& shell, const HttpRequest& request, const std::atomic<bool>& stopping) {
    return answered(on_main(shell, [shell, text = request.param("text")] {
        const auto set = shell.set_main_window_title(text);
        // The state is read after the change in the same main-thread task, so the answer shows the
        // title the window then has, with "ok" telling whether the change succeeded.
        Json state = state_json(shell.main_window_state());
        state["ok"] = set.has_value();
        return state;
    }, stopping));
}

// The tray through the shell's primitive; where the system has no
// notification area (Wine's null display) the answer names the failure.
HttpResponse tray_hook(const app::AppHandle& shell, const std::atomic<bool>& stopping) {
    return answered(on_main(shell, [shell] {
        const auto made = shell.create_tray(app::TrayOptions{.tooltip = "Halvera", .menu = {{"show", "show"}}});
        return made ? Json{{"ok", true}} : Json{{"ok", false}, {"error", made.error().display()}};
    }, stopping));
}

// Works on the calling thread instead of through on_main: a held question blocks the thread that
// asked it, and the new answers must still get through to release it.
HttpResponse dialog_hook(std::string_view name, const HttpRequest& request) {
    const auto dialogs = hook_dialogs();
    if (!dialogs) return HttpResponse::text(503, "the test build's dialogs are not made yet");
    if (name == "dialog-log") return HttpResponse::json(app::testing::dialog_requests_json(dialogs->asked()));
    // Answers that do not parse leave the current script untouched.
    auto answers = app::testing::parse_dialog_answers(request.param("answers"));
    if (!answers) return HttpResponse::text(400, "answers: comma-separated yes, no or hold");
    dialogs->set_answers(*std::move(answers));
    return HttpResponse::json(R"({"ok":true})");
}

Json tray_record_json(const app::testing::TrayRecord& record) {
    Json menu = Json::array();
    for (const auto& item : record.menu) menu.push_back(Json{{"id", item.id}, {"text", item.text}});
    return Json{{"present", record.present}, {"id", record.id}, {"tooltip", record.tooltip},
                {"menu", std::move(menu)}, {"menusShown", record.menus_shown}};
}

// What the tray double holds; 404 without the double.
HttpResponse tray_state_hook() {
    // Reads the double's record directly, without a trip to the main thread.
    const auto tray = hook_tray();
    if (!tray) return HttpResponse::text(404, "no tray double (set CORVENT_STANDIN_TRAY=1)");
    return HttpResponse::json(json::dump_compact(tray_record_json(tray->record())).value_or("null"));
}

// A click on the double's icon through the window's own notification
// message: "item" names the menu entry a right click chooses; without it
// the left button is released on the icon.
HttpResponse tray_click_hook(const app::AppHandle& shell, const HttpRequest& request, HWND window,
                             const std::atomic<bool>& stopping) {
    const auto tray = hook_tray();
    if (!tray) return HttpResponse::text(404, "no tray double (set CORVENT_STANDIN_TRAY=1)");
    const std::string item = request.param("item");
    const bool right = !item.empty();
    // The choice has to be in place before the click is sent, because the menu is handled while
    // the message is processed. An unknown item stops here, so no menu opens.
    if (right && !tray->choose(item)) return HttpResponse::text(400, "no such tray menu item");
    return answered(on_main(shell, [tray, window, right] {
        // The event travels in the low word of lParam, where the window looks for it:
        // WM_CONTEXTMENU opens the menu, WM_LBUTTONUP is the plain click.
        const UINT event = right ? WM_CONTEXTMENU : WM_LBUTTONUP;
        // SendMessageW returns only after the window procedure has handled the message, so the
        // record taken next already reflects the click.
        SendMessageW(window, app::kTrayCallbackMessage, 0, MAKELPARAM(event, 0));
        return tray_record_json(tray->record());
    }, stopping));
}

HttpResponse panic_on_worker() {
    std::thread worker([] {
        app::run_catching_panics("stand-in worker", [] { app::panic("stand-in panic on a worker thread"); });
    });
    // Holds the answer back until the worker has finished with its panic.
    worker.join();
    return HttpResponse::json(R"({"ok":true})");
}

}  // namespace

// Until this is called, run_hook answers 503 to everything but the dialog hooks.
void set_hook_shell(const app::AppHandle& app) {
    std::lock_guard lock(g_mutex);
    g_app = app;
}

// Passing null takes the dialogs away again, and the dialog hooks go back to answering 503.
void set_hook_dialogs(std::shared_ptr<app::testing::EnvironmentDialogs> dialogs) {
    std::lock_guard lock(g_mutex);
    g_dialogs = std::move(dialogs);
}

// Null means the client runs without a tray double, which the tray-state and tray-click hooks
// report as 404.
void set_hook_tray(std::shared_ptr<app::testing::TrayDouble> tray) {
    std::lock_guard lock(g_mutex);
    g_tray = std::move(tray);
}

HttpResponse run_hook(std::string_view name, const HttpRequest& request, HWND window, const std::atomic<bool>& stopping) {
    // Comes before the shell check, so answers can be set and the log read while no shell is
    // running.
    if (name == "dialog" || name == "dialog-log") return dialog_hook(name, request);
    const auto shell = hook_shell();
    if (!shell) return HttpResponse::text(503, "the shell is not running yet");
    if (name == "emit") return emit_hook(*shell, request, stopping);
    if (name == "state") return answered(on_main(*shell, [s = *shell] { return state_json(s.main_window_state()); }, stopping));
    if (name == "resize") return resize_hook(*shell, request, stopping);
    if (name == "title") return title_hook(*shell, request, stopping);
    if (name == "tray") return tray_hook(*shell, stopping);
    if (name == "tray-state") return tray_state_hook();
    if (name == "tray-click") return tray_click_hook(*shell, request, window, stopping);
    if (name == "reload") return ok_then([s = *shell] { app::reload_main_webview(s); });
    if (name == "show") return ok_then([s = *shell] { app::show_main_window(s); });
    if (name == "hide") return ok_then([s = *shell] { s.hide_main_window(); });
    // ShowWindowAsync queues the request and does not wait for the window's thread.
    if (name == "minimize") return ok_then([window] { ShowWindowAsync(window, SW_MINIMIZE); });
    if (name == "close") return ok_then([s = *shell] { s.close_main_window(); });
    // The code is read now and captured by value, since the action runs later and must not depend
    // on the request.
    if (name == "exit") return ok_then([s = *shell, code = int_param(request, "code", 0)] { app::exit_application(s, code); });
    if (name == "panic-main") {
        // Runs after the answer and then moves to the main thread, so the panic happens there and
        // not on the thread that sent the answer.
        return ok_then([s = *shell] { s.run_on_main([] { app::panic("stand-in panic on the main thread"); }); });
    }
    if (name == "panic-worker") return panic_on_worker();
    return HttpResponse::text(404, "no such hook");
}

}  // namespace corvent::client::standin
