// What the browser view does on its own events: it serves the page's files,
// stays on the page's origin, opens no window and hands on the page's
// messages.
#include <shlwapi.h>

#include "corvent/base/utf.hpp"
#include "corvent/client/webview/page_requests.hpp"
#include "webview2_host_win32.hpp"

namespace corvent::client::webview {
namespace {

// Wraps `on_event` in a COM callback, registers it through `add` and, once that worked, appends a
// closure that removes it again with the token received. A null `args` is answered with
// E_INVALIDARG here, so the handlers behind it may use their argument unchecked.
template <typename Handler, typename Args, typename Add, typename Remove>
std::expected<void, WebViewError> subscribe_one(api::ICoreWebView2* view, const char* call, Add add, Remove remove,
                                                std::function<HRESULT(Args*)> on_event,
                                                std::vector<std::function<void()>>& unsubscribers) {
    auto handler = com::Callback<Handler, api::ICoreWebView2*, Args*>::make(
        [on_event = std::move(on_event)](api::ICoreWebView2*, Args* args) {
            return args == nullptr ? E_INVALIDARG : on_event(args);
        });
    api::EventToken token;
    const HRESULT result = add(view, handler.get(), &token);
    if (FAILED(result)) {
        return std::unexpected(WebViewError::com(call, result));
    }
    // The closure holds `view` as a plain pointer without a reference of its own, so the list has
    // to be run before the host releases the view. A failed registration has returned above and
    // leaves nothing to undo.
    unsubscribers.push_back([view, token, remove] { remove(view, token); });
    return {};
}

// The body as a stream the runtime reads; none for an empty body.
com::Ref<IStream> body_stream(const std::string& body) {
    // The memory stream starts with its own copy of the bytes, so `body` may go away once this
    // returns even if the runtime reads the stream later.
    if (body.empty()) {
        return {};
    }
    return com::Ref<IStream>::adopt(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
}

}  // namespace

// Registers the handlers one after the other and stops at the first failure. Those already
// registered stay in `unsubscribers_`, and attach() then calls unsubscribe() to take them back. It
// has to run before open_page(), whose navigation already raises these events.
std::expected<void, WebViewError> WebView2Host::subscribe() {
    using namespace api;
    auto* view = view_.get();
    auto& list = unsubscribers_;
    // These lambdas refer to the locals `view` and `list`, which is fine because they run before
    // this function returns. The inner handlers live longer and capture `this`, so they must be
    // removed before the host is destroyed.
    const std::function<std::expected<void, WebViewError>()> subscriptions[] = {
        [&] {
            return subscribe_one<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2NavigationStartingEventArgs>(
                view, "add_NavigationStarting",
                [](auto* v, auto* h, auto* t) { return v->add_NavigationStarting(h, t); },
                [](auto* v, EventToken t) { v->remove_NavigationStarting(t); },
                [this](auto* args) { return on_navigation_starting(args); }, list);
        },
        [&] {
            return subscribe_one<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2WebMessageReceivedEventArgs>(
                view, "add_WebMessageReceived",
                [](auto* v, auto* h, auto* t) { return v->add_WebMessageReceived(h, t); },
                [](auto* v, EventToken t) { v->remove_WebMessageReceived(t); },
                [this](auto* args) { return on_web_message(args); }, list);
        },
        [&] {
            return subscribe_one<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2NewWindowRequestedEventArgs>(
                view, "add_NewWindowRequested",
                [](auto* v, auto* h, auto* t) { return v->add_NewWindowRequested(h, t); },
                [](auto* v, EventToken t) { v->remove_NewWindowRequested(t); },
                [this](auto* args) { return on_new_window(args); }, list);
        },
        [&] {
            return subscribe_one<ICoreWebView2WebResourceRequestedEventHandler,
                                 ICoreWebView2WebResourceRequestedEventArgs>(
                view, "add_WebResourceRequested",
                [](auto* v, auto* h, auto* t) { return v->add_WebResourceRequested(h, t); },
                [](auto* v, EventToken t) { v->remove_WebResourceRequested(t); },
                [this](auto* args) { return on_web_resource(args); }, list);
        },
    };
    for (const auto& subscription : subscriptions) {
        if (auto done = subscription(); !done) {
            return done;
        }
    }
    return {};
}

// Needs the view still alive, as the closures call into it. Clearing the list makes a second call
// harmless: after a failed attach() this runs there and again in the destructor.
void WebView2Host::unsubscribe() {
    for (auto& unsubscribe_one : unsubscribers_) {
        unsubscribe_one();
    }
    unsubscribers_.clear();
}

// Only the page's own origin may be shown; every other navigation (a link,
// a script, a redirect) is cancelled. A navigation that goes ahead starts a
// new document.
HRESULT WebView2Host::on_navigation_starting(api::ICoreWebView2NavigationStartingEventArgs* args) {
    com::TaskString uri;
    if (FAILED(args->get_Uri(uri.put())) || !is_page_origin_url(uri.utf8())) {
        return args->put_Cancel(TRUE);
    }
    if (callbacks_.on_new_document) {
        callbacks_.on_new_document();
    }
    return S_OK;
}

// Checks the sender's address for each message, apart from the check on navigation. A message from
// elsewhere, or one whose source can't be read, is dropped and still reported as S_OK.
HRESULT WebView2Host::on_web_message(api::ICoreWebView2WebMessageReceivedEventArgs* args) {
    com::TaskString source;
    if (FAILED(args->get_Source(source.put())) || !is_page_origin_url(source.utf8())) {
        return S_OK;
    }
    com::TaskString message;
    // The message is passed on as JSON text, not as a plain string. The callback is tested first
    // because calling an empty std::function throws.
    if (SUCCEEDED(args->get_WebMessageAsJson(message.put())) && callbacks_.on_message) {
        callbacks_.on_message(message.utf8());
    }
    return S_OK;
}

// Handled without a new view given: the page's window.open gets nothing and
// no window opens.
HRESULT WebView2Host::on_new_window(api::ICoreWebView2NewWindowRequestedEventArgs* args) {
    return args->put_Handled(TRUE);
}

// Turns the request's address into an asset path, lets respond() choose status, headers and body,
// and hands the result to the runtime as the response.
HRESULT WebView2Host::on_web_resource(api::ICoreWebView2WebResourceRequestedEventArgs* args) {
    com::Ref<api::ICoreWebView2WebResourceRequest> request;
    com::TaskString uri;
    com::TaskString method;
    // The order matters: `request` has to be fetched and found non-null before its address and
    // method can be read.
    if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put())) ||
        FAILED(request->get_Method(method.put()))) {
        return E_FAIL;
    }
    // Query and fragment are gone from the path, so /assets/index-a1.js?v=2 looks up
    // /assets/index-a1.js. Without a path or a provider no response is set, and the runtime
    // carries on with the request itself.
    const auto path = asset_path_for_url(uri.utf8());
    if (!path || assets_ == nullptr) {
        return S_OK;
    }
    // A missing file or a refused method also yields an answer, a 404 or 405 with an empty body,
    // and `stream` is then null.
    const auto answer = respond(*assets_, method.utf8(), *path);
    const auto stream = body_stream(answer.body);
    const auto reason = utf::to_wide(answer.reason);
    const auto headers = utf::to_wide(answer.headers);
    com::Ref<api::ICoreWebView2WebResourceResponse> response;
    const HRESULT made = environment_->CreateWebResourceResponse(stream.get(), answer.status, reason->c_str(),
                                                                 headers->c_str(), response.put());
    if (FAILED(made)) {
        return made;
    }
    return args->put_Response(response.get());
}

}  // namespace corvent::client::webview
