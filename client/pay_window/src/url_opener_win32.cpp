/*
 * Hands a URL to the Windows shell's open verb and turns a refusal into an error naming the
 * failing call; one shared opener serves all callers.
 */
#include <windows.h>
#include <shellapi.h>

#include "corvent/base/utf.hpp"
#include "corvent/pay_window/url_opener.hpp"

namespace corvent::pay_window {
namespace {

class ShellUrlOpener final : public UrlOpener {
public:
    std::expected<void, UrlOpenError> open(std::string_view url) override {
        const auto wide = utf::to_wide(url);
        if (!wide) return std::unexpected(UrlOpenError{"MultiByteToWideChar", ERROR_NO_UNICODE_TRANSLATION});
        const HINSTANCE result = ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        const auto code = static_cast<std::int64_t>(reinterpret_cast<INT_PTR>(result));
        // The returned handle is really a number: 33 passes, while 2 becomes an error with code 2.
        if (code <= 32) return std::unexpected(UrlOpenError{"ShellExecuteW", code});
        return {};
    }
};

}  // namespace

UrlOpener& system_url_opener() {
    static ShellUrlOpener opener;
    return opener;
}

}  // namespace corvent::pay_window
