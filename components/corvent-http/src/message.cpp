/*
 * Small checks on HTTP message parts, shared by code that reads or builds requests and replies.
 */
#include "corvent/http/message.hpp"

#include <algorithm>

#include "corvent/base/ascii.hpp"

namespace corvent::http {

// Returns the first match, ignoring case. The view points into `headers`, so it must not outlive
// them or a change to them.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
    const auto found = std::find_if(headers.begin(), headers.end(),
                                    [&](const Header& header) { return ascii::iequals(header.name, name); });
    if (found == headers.end()) return std::nullopt;
    return std::string_view(found->value);
}

bool is_token(std::string_view text) {
    constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::ranges::all_of(text, [&](char c) {
        return ascii::is_alnum(c) || kSymbols.find(c) != std::string_view::npos;
    });
}

// Rejects control characters except tab, so CR and LF cannot split a header; bytes from 128 up and
// an empty value pass.
bool is_field_value(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 32 && byte != '\t') || byte == 127) return false;
    }
    return true;
}

bool is_redirect_status(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace corvent::http
