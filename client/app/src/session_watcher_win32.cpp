// The session watcher's window and thread.
#include <windows.h>

#include <thread>

#include "corvent/client/app/session_watcher.hpp"
#include "corvent/client/app/panic.hpp"

namespace corvent::client::app {
namespace {

// The cast works because wchar_t is a 16-bit unit on Windows, like char16_t. Windows reads up to a
// terminating null, so the constant must have one behind its data.
const wchar_t* watcher_name() { return reinterpret_cast<const wchar_t*>(kSessionWatcherName.data()); }

// Windows first asks, then tells: the query is answered with consent, and only WM_ENDSESSION with
// a non-zero wparam means the session really ends. Zero means the end was cancelled, and the
// connection is left alone.
LRESULT CALLBACK session_watcher_wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_QUERYENDSESSION) return TRUE;
    if (message == WM_ENDSESSION && wparam != 0) {
        // Runs inside the message on purpose: Windows may end the process once this message
        // returns, so the bounded wait for the shutdown has to happen before that.
        if (const auto context = published_session_end()) handle_session_end(*context);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Window messages go to the thread that created the window, so creation and loop must stay
// together on this thread.
void run_session_watcher() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = session_watcher_wndproc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = watcher_name();
    if (RegisterClassW(&window_class) == 0) return;
    // An ordinary top-level window, never shown: message-only windows get no session-end messages.
    HWND window = CreateWindowExW(0, watcher_name(), watcher_name(), 0, 0, 0, 0, 0, nullptr, nullptr,
                                  window_class.hInstance, nullptr);
    if (window == nullptr) return;
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace

// Windows ends processes with higher levels first, so the level decides this process's turn.
bool set_process_shutdown_level(unsigned level) { return SetProcessShutdownParameters(level, 0) != FALSE; }

void start_session_watcher() {
    std::thread([] {
        set_current_thread_name("session-watcher");
        (void)run_catching_panics("session-watcher", run_session_watcher);
    }).detach();
}

}  // namespace corvent::client::app
