/*
 * Carries the page bridge over HTTP between two sides: the server's connection threads, which
 * answer requests, and the window's thread, which runs the page callbacks. Work for the window's
 * thread goes through a queue that a message-only window drains. Messages for the page wait in an
 * outbox, under a mutex, until a long poll collects them. Each serving of the entry page takes a
 * new document number, and that number decides which messages still count.
 */
#include "standin_host.hpp"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>

#include "corvent/base/json.hpp"
#include "corvent/base/uuid.hpp"
#include "corvent/client/app/main_queue.hpp"
#include "corvent/client/app/panic.hpp"
#include "standin_hooks.hpp"
#include "standin_server.hpp"
#include "standin_shim.hpp"

namespace corvent::client::standin {
namespace {

constexpr UINT kRelayMessage = WM_APP + 7;
constexpr wchar_t kRelayClass[] = L"corventStandinRelay";
// An idle poll gets an empty batch after this long, and the page then asks again.
constexpr auto kPollLimit = std::chrono::seconds(15);

// The relay window's procedure: the server's calls into the page callbacks
// run here, on the window's thread.
LRESULT CALLBACK relay_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != kRelayMessage) return DefWindowProcW(window, message, wparam, lparam);
    auto* relay = reinterpret_cast<app::MainThreadQueue*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (relay == nullptr) return 0;
    // A panic in a page callback must not unwind through the window procedure into the system's
    // message dispatch, so it is caught here and ends the process.
    if (app::run_catching_panics("stand-in relay", [relay] { relay->run_pending(); }) == app::ThreadEnd::Panicked) {
        app::end_process(app::kPanicExitCode);
    }
    return 0;
}

// Joins two UUIDs and drops the dashes: in the usual text form, 36 + 36 characters become 64.
std::string new_token() {
    std::string token = uuid::new_v4() + uuid::new_v4();
    std::erase(token, '-');
    return token;
}

void write_url_file(const std::string& url) {
    const char* name = std::getenv(kUrlFileVariable);
    if (name == nullptr || *name == 0) return;
    const std::filesystem::path target(name);
    const std::filesystem::path temporary = target.string() + ".tmp";
    {
        // The inner block closes the stream before the rename. Whoever waits for the target name
        // therefore finds the whole address, not a half-written one.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << url;
    }
    std::error_code ignored;
    std::filesystem::rename(temporary, target, ignored);
}

// The shim must run before the page's own scripts look for the channel, so its tag goes directly
// after "<head>" (6 characters): "<head><title>" becomes "<head><script ...></script><title>".
// Without that exact tag it goes in front of everything.
std::string with_shim(std::string html, std::uint64_t document) {
    const std::string tag = "<script src=\"/__standin/shim.js?doc=" + std::to_string(document) + "\"></script>";
    const auto head = html.find("<head>");
    if (head == std::string::npos) return tag + html;
    return html.insert(head + 6, tag);
}

class StandinHost final : public webview::WebViewHost {
public:
    // The order matters. Resetting the server joins its threads, which use the relay, the mutex
    // and the outbox. Only then can the relay close and its window go, since waking the relay
    // posts to that window. The class comes last because it cannot be unregistered while a window
    // of it exists.
    ~StandinHost() override {
        server_.reset();
        relay_.close();
        if (relay_window_ != nullptr) DestroyWindow(relay_window_);
        UnregisterClassW(kRelayClass, GetModuleHandleW(nullptr));
    }

    bool runtime_available() override {
        const char* missing = std::getenv(kRuntimeMissingVariable);
        return missing == nullptr || std::string_view(missing) != "1";
    }

    std::expected<void, std::string> attach(void* window, const assets::AssetProvider& assets,
                                            webview::PageCallbacks callbacks) override {
        // Everything a request handler reads is set before the server exists, because its threads
        // may call handle() as soon as it is constructed. The assets are kept by pointer and must
        // outlive this host.
        window_ = static_cast<HWND>(window);
        assets_ = &assets;
        callbacks_ = std::move(callbacks);
        if (auto relay = create_relay(); !relay) return relay;
        token_ = new_token();
        try {
            server_ = std::make_unique<StandinServer>(
                [this](const HttpRequest& request, const std::atomic<bool>& stopping) { return handle(request, stopping); });
        } catch (const std::exception&) {
            return std::unexpected(std::string("the stand-in server cannot listen on 127.0.0.1"));
        }
        // Written last: the port is known only once the server listens, and a reader of the file
        // may connect at once.
        write_url_file("http://127.0.0.1:" + std::to_string(server_->port()) + "/__standin/enter?token=" + token_);
        return {};
    }

    void fit_to_window() override {}

    bool post(std::string_view message) override {
        // Zero means that no entry document has reached the window's thread yet, so nobody could
        // receive the message.
        if (main_document_ == 0) return false;
        {
            std::lock_guard lock(mutex_);
            outbox_.emplace_back(main_document_, std::string(message));
        }
        changed_.notify_all();
        return true;
    }

    bool reload() override {
        if (main_document_ == 0) return false;
        {
            std::lock_guard lock(mutex_);
            // Names the document instead of setting a flag, so a page that has replaced it does
            // not reload as well. Repeated calls before the next poll merge into one reload.
            reload_document_ = main_document_;
        }
        changed_.notify_all();
        return true;
    }

private:
    std::expected<void, std::string> create_relay() {
        WNDCLASSEXW registration{};
        registration.cbSize = sizeof(registration);
        registration.lpfnWndProc = relay_proc;
        registration.hInstance = GetModuleHandleW(nullptr);
        registration.lpszClassName = kRelayClass;
        RegisterClassExW(&registration);
        // HWND_MESSAGE makes a window that is not shown and only receives messages. It belongs to
        // the thread that calls attach, so the page callbacks run there.
        relay_window_ = CreateWindowExW(0, kRelayClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
        if (relay_window_ == nullptr) return std::unexpected(std::string("the stand-in relay window cannot be made"));
        SetWindowLongPtrW(relay_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&relay_));
        // The wake may be called from a connection thread. PostMessageW returns without waiting
        // for the window's thread, and the handle is captured by value.
        relay_.set_wake([window = relay_window_] { PostMessageW(window, kRelayMessage, 0, 0); });
        return {};
    }

    bool authorised(const HttpRequest& request) const { return request.cookie(kTokenCookie) == token_; }

    HttpResponse handle(const HttpRequest& request, const std::atomic<bool>& stopping) {
        // Checked before the cookie, because this is the request that hands the cookie out.
        if (request.path == "/__standin/enter") return enter(request);
        if (!authorised(request)) return HttpResponse::text(403, "forbidden");
        if (request.path == "/__standin/shim.js") {
            HttpResponse response = HttpResponse::text(200, std::string(kShimScript));
            response.content_type = "text/javascript; charset=utf-8";
            return response;
        }
        if (request.path == "/__standin/bridge/post" && request.method == "POST") return page_message(request);
        if (request.path == "/__standin/bridge/poll") return poll(request, stopping);
        if (request.path.starts_with("/__standin/hook/") && request.method == "POST") {
            // The prefix "/__standin/hook/" is 16 characters long, so "/__standin/hook/reload"
            // leaves "reload". The hook is called on the connection's thread, not the window's.
            return run_hook(std::string_view(request.path).substr(16), request, window_, stopping);
        }
        if (request.method != "GET") return HttpResponse::text(400, "bad request");
        return asset(request.path);
    }

    HttpResponse enter(const HttpRequest& request) {
        if (request.param("token") != token_) return HttpResponse::text(403, "forbidden");
        HttpResponse response = HttpResponse::text(302, "");
        // The redirect sends the browser on to the entry page with the cookie set. The shim's
        // same-origin fetches then carry it without the script having to read it.
        response.headers = {{"Location", "/index.html"},
                            {"Set-Cookie", std::string(kTokenCookie) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict"}};
        return response;
    }

    HttpResponse asset(const std::string& path) {
        auto served = assets::serve(*assets_, path);
        if (!served) return HttpResponse::text(404, "not found");
        HttpResponse response;
        response.content_type = served->content_type;
        response.body = std::move(served->body);
        if (!served->content_security_policy.empty()) {
            response.headers.emplace_back("Content-Security-Policy", served->content_security_policy);
        }
        // Only the entry page takes a new number, so opening it a second time replaces the first
        // page, while scripts and styles leave the number alone.
        if (path == "/index.html") response.body = with_shim(std::move(response.body), new_document());
        return response;
    }

    // A new entry document: the host's later messages go to it only.
    std::uint64_t new_document() {
        std::uint64_t document = 0;
        {
            std::lock_guard lock(mutex_);
            // The number changes and the outbox empties under one lock, so a poll cannot see the
            // new document with the old one's messages.
            document = ++served_document_;
            outbox_.clear();
        }
        changed_.notify_all();
        // The window's thread learns of the document later, through the queue. If 2 has just been
        // served while main_document_ is still 1, post() tags its message 1, and document 2 does
        // not receive it.
        relay_.push([this, document] {
            main_document_ = document;
            if (callbacks_.on_new_document) callbacks_.on_new_document();
        });
        return document;
    }

    HttpResponse page_message(const HttpRequest& request) {
        const std::uint64_t document = std::strtoull(request.param("doc").c_str(), nullptr, 10);
        relay_.push([this, document, text = request.body] {
            // Compared when the task runs, not when the request arrives: a message from document 1
            // is dropped if the window's thread has moved on to 2 by then. The page gets its 204
            // without waiting for the callback.
            if (document == main_document_ && callbacks_.on_message) callbacks_.on_message(text);
        });
        return HttpResponse::text(204, "");
    }

    // Waits for messages to document `doc`, a reload of it, or the limit.
    HttpResponse poll(const HttpRequest& request, const std::atomic<bool>& stopping) {
        const std::uint64_t document = std::strtoull(request.param("doc").c_str(), nullptr, 10);
        std::unique_lock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + kPollLimit;
        // Called with the mutex held, as it reads the outbox and both document numbers.
        auto ready = [&] {
            return stopping || document != served_document_ || reload_document_ == document ||
                   std::any_of(outbox_.begin(), outbox_.end(), [&](const auto& entry) { return entry.first == document; });
        };
        while (!ready() && std::chrono::steady_clock::now() < deadline) {
            // Waits in slices because a change of the stopping flag does not notify this
            // condition. The wait releases the mutex, so post() and new_document() can get in.
            changed_.wait_for(lock, std::chrono::milliseconds(100));
        }
        // Status 410 tells the replaced page's shim to stop polling for good.
        if (document != served_document_) return HttpResponse::text(410, "replaced");
        json::Json messages = json::Json::array();
        for (auto it = outbox_.begin(); it != outbox_.end();) {
            if (it->first == document) {
                // Each message stays a JSON text inside a JSON string, and the shim parses it a
                // second time.
                messages.push_back(std::move(it->second));
                it = outbox_.erase(it);
            } else {
                ++it;
            }
        }
        const bool reload = reload_document_ == document;
        // Cleared once it is taken, so the request is answered by one reload only.
        if (reload) reload_document_ = 0;
        json::Json batch = {{"messages", std::move(messages)}, {"reload", reload}};
        return HttpResponse::json(json::dump_compact(batch).value_or("{\"messages\":[],\"reload\":false}"));
    }

    HWND window_ = nullptr;
    HWND relay_window_ = nullptr;
    app::MainThreadQueue relay_;
    const assets::AssetProvider* assets_ = nullptr;
    webview::PageCallbacks callbacks_;
    std::string token_;
    std::uint64_t main_document_ = 0;  // the window's thread only

    // Guards the two document numbers below and the outbox. The token and the callbacks need no
    // lock: they are set before the server starts and not changed afterwards.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t served_document_ = 0;
    std::uint64_t reload_document_ = 0;
    std::deque<std::pair<std::uint64_t, std::string>> outbox_;
    std::unique_ptr<StandinServer> server_;
};

}  // namespace

// Neither folder is used, as the page runs in an outside browser.
std::unique_ptr<webview::WebViewHost> make_standin_host(const std::filesystem::path&, const std::filesystem::path&) {
    return std::make_unique<StandinHost>();
}

void connect_shell(const app::AppHandle& app) { set_hook_shell(app); }

}  // namespace corvent::client::standin
