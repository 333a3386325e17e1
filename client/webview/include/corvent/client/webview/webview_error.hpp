#pragma once
// What went wrong while bringing up the browser view.
#include <cstdint>
#include <string>
#include <string_view>

namespace corvent::client::webview {

struct WebViewError {
    enum class Kind {
        Os,     // a system call failed: `code` is its Win32 error
        Com,    // a COM or runtime call failed: `code` is its HRESULT
        Usage,  // the host was asked for something it cannot do
    };
    Kind kind = Kind::Usage;
    std::string call;  // the failing call, or what was asked
    std::uint32_t code = 0;
    std::string detail;

    static WebViewError os(std::string_view call, std::uint32_t code, std::string_view detail = {});
    static WebViewError com(std::string_view call, std::int32_t hresult);
    static WebViewError usage(std::string_view what);

    // "<call> failed: <system text> (os error N)" / "... (0xXXXXXXXX)", or
    // the usage text.
    std::string display() const;
};

}  // namespace corvent::client::webview
