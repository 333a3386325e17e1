#pragma once
// Handing an address to the user's default browser: the shell's "open" verb on the URL text.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvent::pay_window {

struct UrlOpenError {
    std::string call;       // the failing call, e.g. "ShellExecuteW"
    std::int64_t code = 0;  // what it returned (32 or less), or the OS error

    std::string display() const;  // "ShellExecuteW failed with 2"
    friend bool operator==(const UrlOpenError&, const UrlOpenError&) = default;
};

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Asks the system to open the URL text as given; no owner window, parameters or folder, shown normally.
    virtual std::expected<void, UrlOpenError> open(std::string_view url) = 0;
};

// ShellExecuteW(NULL, "open", url, NULL, NULL, SW_SHOWNORMAL), a result above 32 being success. Outside Windows
// there is no system browser to hand to, and every open fails.
UrlOpener& system_url_opener();

}  // namespace corvent::pay_window
