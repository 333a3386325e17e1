/*
 * Takes a payment address through checking, closing a leftover payment window and opening the
 * system browser, in that order, so a refused address touches neither window nor browser. The
 * browser gets the text of the parsed URL, not the caller's string.
 */
#include "corvent/pay_window/pay_window.hpp"

namespace corvent::pay_window {

std::string UrlOpenError::display() const { return call + " failed with " + std::to_string(code); }

std::expected<Url, std::string> check_payment_url(std::string_view text) {
    auto url = Url::parse(text);
    if (!url) return std::unexpected(std::string(kInvalidPaymentUrl));
    // An https address with a user name or password gets the HTTPS-only message too, not the
    // invalid one.
    if (url->scheme() != "https" || !url->username().empty() || !url->password().empty()) {
        return std::unexpected(std::string(kHttpsOnly));
    }
    if (url->host().empty()) return std::unexpected(std::string(kInvalidPaymentUrl));
    return *std::move(url);
}

bool open_in_system_browser(UrlOpener& opener, std::string_view url) { return opener.open(url).has_value(); }

std::expected<json::Json, std::string> pay_window_open(UrlOpener& opener, WindowCloser& windows, std::string_view url) {
    auto checked = check_payment_url(url);
    if (!checked) return std::unexpected(std::move(checked.error()));
    windows.close_window(kPayWindowLabel);
    if (!open_in_system_browser(opener, checked->text())) return std::unexpected(std::string(kBrowserFailed));
    return json::Json(nullptr);
}

json::Json pay_window_close(WindowCloser& windows) {
    windows.close_window(kPayWindowLabel);
    return nullptr;
}

}  // namespace corvent::pay_window
