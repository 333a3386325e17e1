// Bringing the browser view up in the main window, and what the window asks
// of it afterwards.
#include "webview2_host_win32.hpp"

#include <memory>

#include "corvent/base/utf.hpp"
#include "corvent/client/webview/page_requests.hpp"

namespace corvent::client::webview {
namespace {

// How long start-up waits for the runtime to create the environment and the
// view before it gives up.
constexpr DWORD creation_limit_ms = 60'000;

// What an asynchronous creation hands back to the thread that waits for it.
// Shared with the callback, so a late answer after a give-up lands here and
// not in a host that may be gone.
template <typename T>
struct Completion {
    bool done = false;
    HRESULT result = E_PENDING;
    com::Ref<T> object;

    // Runs while await_creation() pumps messages, or later if that wait was given up. The runtime
    // only lends `created` for the call, so a reference is taken with share(). A failure travels
    // in `result`; the S_OK returned merely says that the answer was received.
    HRESULT finish(HRESULT error, T* created) {
        done = true;
        result = error;
        if (SUCCEEDED(error)) {
            object = com::Ref<T>::share(created);
        }
        return S_OK;
    }
};

// Whether the creation `call` started: then waits, pumping messages, for its
// answer and hands over what it created.
template <typename T>
std::expected<com::Ref<T>, WebViewError> await_creation(HRESULT started, Completion<T>& pending,
                                                        std::string_view call, std::string_view waiting_for) {
    // A call that didn't start is reported at once, without sitting in the message pump for up to
    // 60 seconds.
    if (FAILED(started)) {
        return std::unexpected(WebViewError::com(call, started));
    }
    if (auto waited = pump_messages_until([&] { return pending.done; }, creation_limit_ms, waiting_for); !waited) {
        return std::unexpected(waited.error());
    }
    // A success code without an object counts as a failure too, so the caller can use the
    // reference it gets without a null check.
    if (FAILED(pending.result) || !pending.object) {
        return std::unexpected(WebViewError::com(call, pending.result));
    }
    return std::move(pending.object);
}

}  // namespace

// The host declares its apartment before its COM references, so those are destroyed first and COM
// is still up when they are released.
ComApartment::~ComApartment() {
    if (entered_) {
        CoUninitialize();
    }
}

std::expected<void, WebViewError> ComApartment::enter() {
    // A second enter() does nothing, which keeps a single CoInitializeEx matched by the single
    // CoUninitialize in the destructor.
    if (entered_) {
        return {};
    }
    // S_FALSE, for a thread already in such an apartment, passes as success and must be balanced
    // as well. A thread that joined as multithreaded fails here, and `entered_` stays false so
    // that the destructor leaves its membership alone.
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(result)) {
        return std::unexpected(WebViewError::com("CoInitializeEx", result));
    }
    entered_ = true;
    return {};
}

std::expected<void, WebViewError> pump_messages_until(const std::function<bool()>& done, DWORD limit_ms,
                                                      std::string_view waiting_for) {
    // One deadline covers the whole wait, however many messages arrive. With a limit of 60000 ms
    // and 45000 ms used up, the next sleep lasts at most 15000 ms.
    const ULONGLONG deadline = GetTickCount64() + limit_ms;
    while (!done()) {
        const ULONGLONG now = GetTickCount64();
        // Has to come before the subtraction below, which is unsigned and would wrap to a huge
        // wait once the deadline has passed.
        if (now >= deadline) {
            return std::unexpected(WebViewError::usage("gave up waiting for " + std::string(waiting_for)));
        }
        // MWMO_INPUTAVAILABLE makes the call return for messages that were already seen but are
        // still queued; without it the thread could sleep while they wait. A timeout needs no case
        // of its own, as the next round finds the deadline reached.
        const DWORD wait = MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT,
                                                       MWMO_INPUTAVAILABLE);
        if (wait == WAIT_FAILED) {
            return std::unexpected(WebViewError::os("MsgWaitForMultipleObjectsEx", GetLastError()));
        }
        MSG message;
        // `done` is asked again before each message, so once the answer is in, the remaining
        // messages are left to the caller's own loop.
        while (!done() && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // PM_REMOVE has taken the quit message off the queue. Posting it again with the
                // same exit code lets the main loop see it and end.
                PostQuitMessage(static_cast<int>(message.wParam));
                return std::unexpected(
                    WebViewError::usage("the program was asked to quit while waiting for " + std::string(waiting_for)));
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return {};
}

WebView2Host::WebView2Host(std::filesystem::path program_dir, std::filesystem::path user_data_dir)
    : program_dir_(std::move(program_dir)), user_data_dir_(std::move(user_data_dir)) {}

// The handlers go first, while the view they were registered on is alive and before the host they
// point to is gone. The controller is then closed explicitly, and the references are released in
// the reverse order of their creation.
WebView2Host::~WebView2Host() {
    unsubscribe();
    if (controller_) {
        controller_->Close();
    }
    view_.reset();
    controller_.reset();
    environment_.reset();
}

// Shared by runtime_available() and attach(), so the library is loaded once whichever comes first.
// After a failure `loader_` stays empty and the next call tries again.
std::expected<void, WebViewError> WebView2Host::load_loader() {
    if (loader_) {
        return {};
    }
    auto loader = WebView2Loader::load(program_dir_);
    if (!loader) {
        return std::unexpected(loader.error());
    }
    loader_.emplace(std::move(*loader));
    return {};
}

// Can be asked before attach(), as it needs neither window nor environment. A library that won't
// load, a failed version query and an empty version all give false.
bool WebView2Host::runtime_available() {
    if (!load_loader()) {
        return false;
    }
    const auto version = loader_->installed_version();
    return version.has_value() && !version->empty();
}

std::expected<void, WebViewError> WebView2Host::create_environment() {
    using Handler = api::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
    auto pending = std::make_shared<Completion<api::ICoreWebView2Environment>>();
    auto handler = com::Callback<Handler, HRESULT, api::ICoreWebView2Environment*>::make(
        [pending](HRESULT error, api::ICoreWebView2Environment* created) { return pending->finish(error, created); });
    const std::wstring data_folder = user_data_dir_.wstring();
    // An empty folder is passed as null, which leaves the choice of data folder to the runtime.
    // The first null selects the installed runtime instead of a browser folder of our own.
    const HRESULT started = loader_->create_environment(nullptr, data_folder.empty() ? nullptr : data_folder.c_str(),
                                                        nullptr, handler.get());
    auto created =
        await_creation(started, *pending, "CreateCoreWebView2EnvironmentWithOptions", "the WebView2 environment");
    if (!created) {
        return std::unexpected(created.error());
    }
    environment_ = std::move(*created);
    return {};
}

std::expected<void, WebViewError> WebView2Host::create_controller() {
    using Handler = api::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
    auto pending = std::make_shared<Completion<api::ICoreWebView2Controller>>();
    auto handler = com::Callback<Handler, HRESULT, api::ICoreWebView2Controller*>::make(
        [pending](HRESULT error, api::ICoreWebView2Controller* created) { return pending->finish(error, created); });
    const HRESULT started = environment_->CreateCoreWebView2Controller(window_, handler.get());
    auto created = await_creation(started, *pending, "CreateCoreWebView2Controller", "the WebView2 view");
    if (!created) {
        return std::unexpected(created.error());
    }
    controller_ = std::move(*created);
    // From here on `view_` is set, which attach() takes as the sign of being attached and post()
    // and reload() as permission to work.
    const HRESULT got = controller_->get_CoreWebView2(view_.put());
    if (FAILED(got) || !view_) {
        return std::unexpected(WebViewError::com("ICoreWebView2Controller::get_CoreWebView2", got));
    }
    return {};
}

std::expected<void, WebViewError> WebView2Host::open_page() {
    const auto filter = utf::to_wide(std::string(page_origin) + "/*");
    const auto entry = utf::to_wide(entry_url());
    // Has to precede Navigate: without a matching filter the runtime raises no event for the
    // page's requests, and on_web_resource() couldn't answer even the entry document.
    HRESULT result = view_->AddWebResourceRequestedFilter(filter->c_str(), api::web_resource_context_all);
    if (FAILED(result)) {
        return std::unexpected(WebViewError::com("AddWebResourceRequestedFilter", result));
    }
    fit_to_window();
    controller_->put_IsVisible(TRUE);
    result = view_->Navigate(entry->c_str());
    if (FAILED(result)) {
        return std::unexpected(WebViewError::com("ICoreWebView2::Navigate", result));
    }
    return {};
}

std::expected<void, std::string> WebView2Host::attach(void* window, const assets::AssetProvider& assets,
                                                      PageCallbacks callbacks) {
    if (view_) {
        return std::unexpected("the browser view is already attached");
    }
    // Stored before the steps run, because the steps and the event handlers read these members.
    // Only the address of `assets` is kept, so the provider must outlive the host's use of it.
    window_ = static_cast<HWND>(window);
    assets_ = &assets;
    callbacks_ = std::move(callbacks);
    // Each step relies on those before it: the environment needs COM and the loader, the
    // controller needs the environment and a real window, and the page needs its handlers in
    // place. The first failure ends the loop.
    const std::function<std::expected<void, WebViewError>()> steps[] = {
        [this] { return apartment_.enter(); },
        [this] { return load_loader(); },
        [this]() -> std::expected<void, WebViewError> {
            if (window_ == nullptr || !IsWindow(window_)) {
                return std::unexpected(WebViewError::usage("no window to hold the browser view"));
            }
            return {};
        },
        [this] { return create_environment(); },
        [this] { return create_controller(); },
        [this] { return subscribe(); },
        [this] { return open_page(); },
    };
    std::expected<void, WebViewError> outcome;
    for (const auto& step : steps) {
        if (outcome = step(); !outcome) {
            break;
        }
    }
    // Undoes a partial start in the destructor's order and leaves `view_` empty, so attach() may
    // be called again. The apartment and the loader are kept, and a retry passes through those two
    // steps at once.
    if (!outcome) {
        unsubscribe();
        if (controller_) {
            controller_->Close();
        }
        view_.reset();
        controller_.reset();
        environment_.reset();
        return std::unexpected(outcome.error().display());
    }
    return {};
}

// Does nothing until there is a controller, so resize events may arrive early. A client rectangle
// starts at 0,0, so the view fills the window's inner area.
void WebView2Host::fit_to_window() {
    RECT bounds{};
    if (controller_ && GetClientRect(window_, &bounds)) {
        controller_->put_Bounds(bounds);
    }
}

// `message` has to be JSON text. False means no view, text that can't be converted or a refusal by
// the runtime; true says that the message was posted, not that the page has handled it.
bool WebView2Host::post(std::string_view message) {
    if (!view_) {
        return false;
    }
    const auto wide = utf::to_wide(message);
    return wide.has_value() && SUCCEEDED(view_->PostWebMessageAsJson(wide->c_str()));
}

bool WebView2Host::reload() { return view_ && SUCCEEDED(view_->Reload()); }

std::unique_ptr<WebViewHost> make_webview2_host(const std::filesystem::path& program_dir,
                                                const std::filesystem::path& user_data_dir) {
    return std::make_unique<WebView2Host>(program_dir, user_data_dir);
}

}  // namespace corvent::client::webview
