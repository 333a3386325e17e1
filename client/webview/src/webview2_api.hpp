/*
 * Declares the binary contract between this program and the WebView2 runtime. Start-up runs
 * through the loader's exports to an environment, from there to a controller and then to the view;
 * the first two steps deliver their results through completion handlers. The view then reports
 * navigation, messages, new windows and resource requests to the event handlers, each with its own
 * argument object. Calls go through vtable positions, so the order of the virtual methods matters
 * and their names do not.
 */
#pragma once
// The parts of the WebView2 COM interface this program calls, declared from
// Microsoft's public WebView2 reference: each interface's documented IID and
// its methods in their documented vtable order. Slots the program never calls
// are kept (as `unused_*`) only to hold the order; their parameters are not
// declared. Windows only.
#include <objidl.h>
#include <unknwn.h>
#include <windows.h>

#include <cstdint>

namespace corvent::client::webview::api {

// An event subscription (EventRegistrationToken).
struct EventToken {
    // The runtime fills this in when a handler is added, and the matching `remove_*` takes it back
    // by value, so its size and layout must stay a single 64-bit integer.
    std::int64_t value = 0;
};

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL
inline constexpr int web_resource_context_all = 0;

// Declared ahead because the handlers below name the runtime's objects before those are defined.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;

// Takes up exactly one vtable entry. The parameters are left out, so such a slot must not be
// called as it stands; to use one, replace it in place with its full signature. Undefined again at
// the end of the header so that the macro does not leak into its includers.
#define CORVENT_UNUSED_SLOT(name) virtual HRESULT STDMETHODCALLTYPE unused_##name() = 0

// Handlers: objects of ours that the runtime calls back.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    // A static member, so it adds no vtable entry. `com::Callback` compares it in
    // `QueryInterface`, and a wrong byte would make our object deny the interface the runtime asks
    // for.
    static constexpr GUID iid{0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
    // The handlers are implemented on our side, so each must declare every method the runtime may
    // call: here `Invoke` directly after the three of IUnknown. Check `error` before using the
    // pointer, and add a reference to keep the environment after the call returns.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* environment) = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    static constexpr GUID iid{0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
    // Follows the same rule as the environment: the controller is only lent for the call, and
    // whoever keeps it needs a reference of their own.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* controller) = 0;
};

struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    static constexpr GUID iid{0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
    // `args` describes this one navigation; a decision to cancel it has to be made through `args`
    // before returning.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    static constexpr GUID iid{0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    static constexpr GUID iid{0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
    static constexpr GUID iid{0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
    // The answer is put into `args` during the call, in contrast to the completion handlers, which
    // only receive a result.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

// Objects of the runtime.
struct ICoreWebView2Environment : IUnknown {
    // Returns before the controller exists: the HRESULT only tells whether the creation was
    // started, and the outcome arrives in the handler's `Invoke`.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    // Hands the response back directly, without a handler. `headers` is one string with its lines
    // separated by CR LF, the form in which `PageResponse` holds them, but in UTF-16.
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status_code,
                                                                LPCWSTR reason_phrase, LPCWSTR headers,
                                                                ICoreWebView2WebResourceResponse** response) = 0;
};

struct ICoreWebView2Controller : IUnknown {
    // IUnknown takes entries 0 to 2, so this slot is entry 3 and `put_IsVisible` entry 4. Dropping
    // or moving any line here would silently send every later call to a different method.
    CORVENT_UNUSED_SLOT(get_IsVisible);
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
    CORVENT_UNUSED_SLOT(get_Bounds);
    // The rectangle is passed by value, in coordinates of the parent window's client area.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    CORVENT_UNUSED_SLOT(get_ZoomFactor);
    CORVENT_UNUSED_SLOT(put_ZoomFactor);
    CORVENT_UNUSED_SLOT(add_ZoomFactorChanged);
    CORVENT_UNUSED_SLOT(remove_ZoomFactorChanged);
    CORVENT_UNUSED_SLOT(SetBoundsAndZoomFactor);
    CORVENT_UNUSED_SLOT(MoveFocus);
    CORVENT_UNUSED_SLOT(add_MoveFocusRequested);
    CORVENT_UNUSED_SLOT(remove_MoveFocusRequested);
    CORVENT_UNUSED_SLOT(add_GotFocus);
    CORVENT_UNUSED_SLOT(remove_GotFocus);
    CORVENT_UNUSED_SLOT(add_LostFocus);
    CORVENT_UNUSED_SLOT(remove_LostFocus);
    CORVENT_UNUSED_SLOT(add_AcceleratorKeyPressed);
    CORVENT_UNUSED_SLOT(remove_AcceleratorKeyPressed);
    CORVENT_UNUSED_SLOT(get_ParentWindow);
    CORVENT_UNUSED_SLOT(put_ParentWindow);
    CORVENT_UNUSED_SLOT(NotifyParentWindowPositionChanged);
    // Entry 24 of the table: the three of IUnknown and the 21 slots above come before it.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // Gives out a counted reference that the caller must release; `com::Ref::put` takes it over.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;
};

struct ICoreWebView2 : IUnknown {
    CORVENT_UNUSED_SLOT(get_Settings);
    CORVENT_UNUSED_SLOT(get_Source);
    // Only starts the navigation; `NavigationStarting` is raised for it as for the ones the page
    // begins.
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    CORVENT_UNUSED_SLOT(NavigateToString);
    // Keep the token if the handler is to be removed later, since removal goes by token and not by
    // handler pointer.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                             EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventToken token) = 0;
    CORVENT_UNUSED_SLOT(add_ContentLoading);
    CORVENT_UNUSED_SLOT(remove_ContentLoading);
    CORVENT_UNUSED_SLOT(add_SourceChanged);
    CORVENT_UNUSED_SLOT(remove_SourceChanged);
    CORVENT_UNUSED_SLOT(add_HistoryChanged);
    CORVENT_UNUSED_SLOT(remove_HistoryChanged);
    CORVENT_UNUSED_SLOT(add_NavigationCompleted);
    CORVENT_UNUSED_SLOT(remove_NavigationCompleted);
    CORVENT_UNUSED_SLOT(add_FrameNavigationStarting);
    CORVENT_UNUSED_SLOT(remove_FrameNavigationStarting);
    CORVENT_UNUSED_SLOT(add_FrameNavigationCompleted);
    CORVENT_UNUSED_SLOT(remove_FrameNavigationCompleted);
    CORVENT_UNUSED_SLOT(add_ScriptDialogOpening);
    CORVENT_UNUSED_SLOT(remove_ScriptDialogOpening);
    CORVENT_UNUSED_SLOT(add_PermissionRequested);
    CORVENT_UNUSED_SLOT(remove_PermissionRequested);
    CORVENT_UNUSED_SLOT(add_ProcessFailed);
    CORVENT_UNUSED_SLOT(remove_ProcessFailed);
    CORVENT_UNUSED_SLOT(AddScriptToExecuteOnDocumentCreated);
    CORVENT_UNUSED_SLOT(RemoveScriptToExecuteOnDocumentCreated);
    CORVENT_UNUSED_SLOT(ExecuteScript);
    CORVENT_UNUSED_SLOT(CapturePreview);
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
    // The text must be valid JSON in UTF-16, so UTF-8 messages have to be converted first. Plain
    // strings have a separate slot, the next one.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message_as_json) = 0;
    CORVENT_UNUSED_SLOT(PostWebMessageAsString);
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                             EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventToken token) = 0;
    CORVENT_UNUSED_SLOT(CallDevToolsProtocolMethod);
    CORVENT_UNUSED_SLOT(get_BrowserProcessId);
    CORVENT_UNUSED_SLOT(get_CanGoBack);
    CORVENT_UNUSED_SLOT(get_CanGoForward);
    CORVENT_UNUSED_SLOT(GoBack);
    CORVENT_UNUSED_SLOT(GoForward);
    CORVENT_UNUSED_SLOT(GetDevToolsProtocolEventReceiver);
    CORVENT_UNUSED_SLOT(Stop);
    // The add and remove methods of an event form neighbouring entries; keep each pair together
    // and in this order.
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                             EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventToken token) = 0;
    CORVENT_UNUSED_SLOT(add_DocumentTitleChanged);
    CORVENT_UNUSED_SLOT(remove_DocumentTitleChanged);
    CORVENT_UNUSED_SLOT(get_DocumentTitle);
    CORVENT_UNUSED_SLOT(AddHostObjectToScript);
    CORVENT_UNUSED_SLOT(RemoveHostObjectFromScript);
    CORVENT_UNUSED_SLOT(OpenDevToolsWindow);
    CORVENT_UNUSED_SLOT(add_ContainsFullScreenElementChanged);
    CORVENT_UNUSED_SLOT(remove_ContainsFullScreenElementChanged);
    CORVENT_UNUSED_SLOT(get_ContainsFullScreenElement);
    // Subscribing alone brings no events: the view raises this one only for addresses that match a
    // filter added with `AddWebResourceRequestedFilter`.
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                               EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventToken token) = 0;
    // `uri` may contain '*' as a wildcard, and `web_resource_context_all` fits the second
    // parameter. The declaration can end here, because entries after the last one called do not
    // shift those before it.
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int resource_context) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    // The string is allocated by the runtime and freed by the caller with CoTaskMemFree, which
    // `com::TaskString` does. The other LPWSTR out parameters in this header follow the same rule.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    CORVENT_UNUSED_SLOT(get_IsUserInitiated);
    CORVENT_UNUSED_SLOT(get_IsRedirected);
    CORVENT_UNUSED_SLOT(get_RequestHeaders);
    CORVENT_UNUSED_SLOT(get_Cancel);
    // TRUE stops the navigation before the new document replaces the current one.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    // The address of the document that posted the message, by which a receiver can tell its own
    // page from another origin.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* message_as_json) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    CORVENT_UNUSED_SLOT(get_Uri);
    CORVENT_UNUSED_SLOT(put_NewWindow);
    CORVENT_UNUSED_SLOT(get_NewWindow);
    // TRUE tells the runtime that the request has been dealt with, so it opens no window of its
    // own.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
    CORVENT_UNUSED_SLOT(get_Response);
    // Once a response is set, the view uses it and does not send the request to the network.
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
};

struct ICoreWebView2WebResourceRequest : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    CORVENT_UNUSED_SLOT(put_Uri);
    // Together with `get_Uri` this supplies what `respond` needs, once the address has been
    // reduced to an asset path.
    virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
};

// Only handed back to the runtime; none of its methods is called.
struct ICoreWebView2WebResourceResponse : IUnknown {};

#undef CORVENT_UNUSED_SLOT

// The loader's exports, resolved at run time.
using CreateEnvironmentWithOptions = HRESULT(STDAPICALLTYPE*)(
    LPCWSTR browser_folder, LPCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
using GetAvailableBrowserVersionString = HRESULT(STDAPICALLTYPE*)(LPCWSTR browser_folder, LPWSTR* version);

}  // namespace corvent::client::webview::api
