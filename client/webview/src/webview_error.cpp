/*
 * Builds the view's errors in three kinds and turns them into one line of text. System and COM
 * failures keep the call and its code, and display() looks up the system's message for them.
 */
#include "corvent/client/webview/webview_error.hpp"

#include <cstdio>

#include "corvent/base/os_error.hpp"

namespace corvent::client::webview {
namespace {

std::string hex(std::uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

}  // namespace

WebViewError WebViewError::os(std::string_view call, std::uint32_t code, std::string_view detail) {
    return {Kind::Os, std::string(call), code, std::string(detail)};
}

WebViewError WebViewError::com(std::string_view call, std::int32_t hresult) {
    return {Kind::Com, std::string(call), static_cast<std::uint32_t>(hresult), {}};
}

// The whole sentence is stored in `call`, which display() returns unchanged for this kind, without
// code or system text.
WebViewError WebViewError::usage(std::string_view what) { return {Kind::Usage, std::string(what), 0, {}}; }

std::string WebViewError::display() const {
    if (kind == Kind::Usage) {
        return call;
    }
    const auto system = os_error_from_code(code, call);
    std::string text = call + " failed";
    if (!detail.empty()) {
        text += " (" + detail + ")";
    }
    text += ": " + system.message;
    text += kind == Kind::Os ? " (os error " + std::to_string(code) + ")" : " (" + hex(code) + ")";
    return text;
}

}  // namespace corvent::client::webview
