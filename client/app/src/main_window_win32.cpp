// The main window: its own class, a placement centred on the primary
// monitor at the monitor's DPI, a minimum size by the window's DPI, and a
// window procedure that lets nothing escape.
#include <string>

#include "corvent/base/os_error.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/client/app/identity.hpp"
#include "corvent/client/app/panic.hpp"
#include "shell_core.hpp"

namespace corvent::client::app {
namespace {

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = 0;

std::wstring class_name() { return std::wstring(kMainWindowClass.begin(), kMainWindowClass.end()); }

// Adjusting an empty client rectangle leaves just the frame around it, with left and top negative,
// hence the signs: {-8, -31, 8, 8} becomes insets of 8, 31, 8 and 8. The fallback call takes no
// DPI, so its result is not scaled to `dpi`.
FrameInsets frame_insets(unsigned dpi) {
    RECT frame{0, 0, 0, 0};
    if (!AdjustWindowRectExForDpi(&frame, kStyle, FALSE, kExStyle, dpi)) AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
    return {-frame.left, -frame.top, frame.right, frame.bottom};
}

unsigned window_dpi(HWND window) {
    const UINT dpi = GetDpiForWindow(window);
    // GetDpiForWindow returns 0 for an invalid window; 96 is the Windows DPI at 100% scaling and
    // keeps later size calculations from working with zero.
    return dpi == 0 ? 96 : dpi;
}

// The setting describes the inner area while ptMinTrackSize is measured on the outer window, so
// the frame insets go into the calculation. They are taken at the window's current DPI each time,
// so the minimum follows a move to another monitor.
void set_min_track_size(const ShellCore& core, HWND window, MINMAXINFO& info) {
    const unsigned dpi = window_dpi(window);
    const PixelSize minimum = outer_size(core.settings.min_inner_size, dpi, frame_insets(dpi));
    info.ptMinTrackSize = POINT{minimum.width, minimum.height};
}

void close_requested(ShellCore& core, HWND window) {
    WindowEvent event{.kind = WindowEvent::Kind::CloseRequested};
    if (core.hooks.window_event) core.hooks.window_event(core.handle(), event);
    // The flag is read after the hook has run, which gives the hook its chance to keep the window
    // open; without a hook the window closes. DestroyWindow sends WM_DESTROY before it returns, so
    // destroyed() has already run when this call ends.
    if (!event.close_prevented) DestroyWindow(window);
}

// The hook runs first, while the tray, host and bridge still exist. Closing the queue makes later
// pushes return false and stops a batch in progress before its next item. PostQuitMessage then
// ends the message loop with the exit code stored in the core.
void destroyed(ShellCore& core) {
    WindowEvent event{.kind = WindowEvent::Kind::Destroyed};
    if (core.hooks.window_event) core.hooks.window_event(core.handle(), event);
    core.tray.reset();
    core.host.reset();
    core.bridge.reset();
    core.window.store(nullptr);
    core.queue.close();
    PostQuitMessage(core.exit_code);
}

// Returns true when the message is finished here and `result` is its answer, false when
// DefWindowProcW must still see it.
bool handle_message(ShellCore& core, HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
    switch (message) {
        case kRunWorkMessage:
            core.queue.run_pending();
            return true;
        case WM_GETMINMAXINFO:
            set_min_track_size(core, window, *reinterpret_cast<MINMAXINFO*>(lparam));
            return true;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            // The system passes a rectangle already scaled for the new DPI; taking it as given
            // keeps the window at the size and place Windows chose for that monitor.
            SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return true;
        }
        case WM_SIZE:
            // WM_SIZE also arrives while the window is being created, before there is a host to
            // fit. Returning false leaves the default handling in place.
            if (core.host) core.host->fit_to_window();
            return false;
        case WM_CLOSE:
            close_requested(core, window);
            return true;
        case WM_DESTROY:
            destroyed(core);
            return true;
        case kTrayMessage:
            if (core.tray) core.tray->notify(LOWORD(lparam));
            return true;
        default:
            // This message number is registered at run time, so it cannot be a case label. It
            // stays unmatched while it is 0, which would otherwise coincide with WM_NULL. The
            // shell broadcasts the message when the taskbar is created anew, for instance after
            // Explorer restarts.
            if (message != 0 && message == core.taskbar_created_message && core.tray) core.tray->taskbar_created();
            (void)wparam;
            (void)result;
            return false;
    }
}

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        // The core pointer given to CreateWindowExW arrives with this message and is kept in the
        // window's user data for all later ones.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* core = reinterpret_cast<ShellCore*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Some messages, such as the first WM_GETMINMAXINFO, come before WM_NCCREATE, when no core is
    // attached yet; they get the default handling.
    if (core == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    LRESULT result = 0;
    bool handled = false;
    // C++ exceptions must not cross the system frames that called this procedure, so they are
    // caught here and turned into a ThreadEnd value.
    const ThreadEnd end = run_catching_panics("window procedure", [&] {
        handled = handle_message(*core, window, message, wparam, lparam, result);
    });
    // The window procedure runs on the main thread: a panic there ends the process.
    if (end == ThreadEnd::Panicked) end_process(kPanicExitCode);
    return handled ? result : DefWindowProcW(window, message, wparam, lparam);
}

std::expected<void, ShellError> register_class() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    const std::wstring name = class_name();
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = main_window_proc;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
    window_class.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                         GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A class brush given as a system colour is the colour index plus one, so that index 0 is not
    // mistaken for a null brush.
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = name.c_str();
    if (RegisterClassExW(&window_class) == 0) {
        return std::unexpected(ShellError{ShellError::Kind::Window, last_os_error("RegisterClassExW").display()});
    }
    return {};
}

// Centres the window's outer rectangle in the primary monitor's work area.
void place_centred(const ShellCore& core, HWND window) {
    HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    // Without monitor data the window keeps the default position and size it was created with.
    if (!GetMonitorInfoW(monitor, &info)) return;
    const unsigned dpi = window_dpi(window);
    const PixelRect work{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
    const PixelRect rect = centred_window(work, core.settings.inner_size, dpi, frame_insets(dpi));
    SetWindowPos(window, nullptr, rect.left, rect.top, rect.width(), rect.height(), SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

std::expected<HWND, ShellError> create_main_window(ShellCore& core) {
    if (auto registered = register_class(); !registered) return std::unexpected(registered.error());
    const auto title = utf::to_wide(core.settings.title).value_or(L"");
    // The window stores the address of `core`, so the core must stay at that address for as long
    // as the window exists. The style lacks WS_VISIBLE, so the placement below happens before the
    // window is shown.
    HWND window = CreateWindowExW(kExStyle, class_name().c_str(), title.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), &core);
    if (window == nullptr) {
        // The error is captured before the class is unregistered, because that call may overwrite
        // the thread's last error.
        const auto error = last_os_error("CreateWindowExW");
        unregister_main_window_class();
        return std::unexpected(ShellError{ShellError::Kind::Window, error.display()});
    }
    core.taskbar_created_message = RegisterWindowMessageW(L"TaskbarCreated");
    // Placement follows creation because the DPI it needs is read from the existing window.
    place_centred(core, window);
    return window;
}

void unregister_main_window_class() { UnregisterClassW(class_name().c_str(), GetModuleHandleW(nullptr)); }

std::optional<WindowState> read_window_state(HWND window) {
    if (window == nullptr || !IsWindow(window)) return std::nullopt;
    WindowState state;
    state.visible = IsWindowVisible(window) != FALSE;
    state.minimized = IsIconic(window) != FALSE;
    state.dpi = window_dpi(window);
    // One extra character leaves room for the terminator that GetWindowTextW writes. A 7-character
    // title gets a buffer of 8, the call returns 7, and the string is cut to 7.
    std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    title.resize(static_cast<std::size_t>(GetWindowTextW(window, title.data(), static_cast<int>(title.size()))));
    state.title = utf::from_wide(title);
    RECT outer{};
    GetWindowRect(window, &outer);
    state.outer = {outer.left, outer.top, outer.right, outer.bottom};
    RECT inner{};
    GetClientRect(window, &inner);
    state.inner = {inner.right - inner.left, inner.bottom - inner.top};
    MINMAXINFO info{};
    // Asking through the window's own procedure reports the minimum that set_min_track_size really
    // applies, instead of calculating it a second time here.
    SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    state.min_track = {info.ptMinTrackSize.x, info.ptMinTrackSize.y};
    return state;
}

}  // namespace corvent::client::app
