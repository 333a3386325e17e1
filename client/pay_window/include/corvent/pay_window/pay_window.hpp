#pragma once
// The payment hand-off: a checked https payment address goes to the user's own browser, never into a window of
// the client. The page then polls the order status itself.
#include <expected>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"
#include "corvent/base/url.hpp"
#include "corvent/pay_window/url_opener.hpp"

namespace corvent::pay_window {

inline constexpr std::string_view kPayWindowLabel = "pay";

inline constexpr std::string_view kInvalidPaymentUrl = "支付链接无效";
inline constexpr std::string_view kHttpsOnly = "仅支持 HTTPS 支付链接";
inline constexpr std::string_view kBrowserFailed = "无法打开系统浏览器";

// The shell's windows by label, as far as the payment hand-off needs them.
class WindowCloser {
public:
    virtual ~WindowCloser() = default;
    // Closes the window with this label when there is one; failures are the closer's own business.
    virtual void close_window(std::string_view label) = 0;
};

// The client's shell opens no window besides "main", so there is never a payment window to close.
class NoExtraWindows final : public WindowCloser {
public:
    void close_window(std::string_view) override {}
};

// An absolute https URL without user name or password, parsed; else one of the two messages above.
std::expected<Url, std::string> check_payment_url(std::string_view text);

// True when the shell accepted the URL text.
bool open_in_system_browser(UrlOpener& opener, std::string_view url);

// Checks the URL, closes a leftover "pay" window, hands the normalised URL to the browser → null, or one of the
// three messages.
std::expected<json::Json, std::string> pay_window_open(UrlOpener& opener, WindowCloser& windows, std::string_view url);

// Closes a leftover "pay" window → null; never fails.
json::Json pay_window_close(WindowCloser& windows);

}  // namespace corvent::pay_window
