/*
 * Turns URLs of the page's origin into asset paths and asset paths into complete HTTP-style
 * responses. A URL is first matched against the origin, then cut down to its path; `respond`
 * checks the method before it asks the provider for the file. No state is kept between requests.
 */
#include "corvent/client/webview/page_requests.hpp"

#include "corvent/base/ascii.hpp"
#include "corvent/client/assets/app_context.hpp"

namespace corvent::client::webview {
namespace {

// Responses are never cached: a reload after the UI changed must see the
// new files.
constexpr std::string_view common_headers = "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff";

// The header text has no trailing line break, so each addition brings its own CR LF in front.
PageResponse plain(int status, std::string_view reason, std::string_view extra_header = {}) {
    PageResponse response{status, std::string(reason), std::string(common_headers), {}};
    if (!extra_header.empty()) {
        response.headers += "\r\n";
        response.headers += extra_header;
    }
    return response;
}

}  // namespace

std::string entry_url() { return std::string(page_origin) + std::string(assets::main_window.entry_path); }

bool is_page_origin_url(std::string_view url) {
    if (!ascii::istarts_with(url, page_origin)) {
        return false;
    }
    const auto rest = url.substr(page_origin.size());
    // The origin must end where the prefix ends: a following '.', ':' or '@' would make it a
    // longer host, a port or user information, and is refused.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::optional<std::string> asset_path_for_url(std::string_view url) {
    if (!is_page_origin_url(url)) {
        return std::nullopt;
    }
    auto path = url.substr(page_origin.size());
    // "/index.html?v=1#top" becomes "/index.html"; without either mark the whole rest is kept.
    path = path.substr(0, path.find_first_of("?#"));
    return path.empty() ? std::string("/") : std::string(path);
}

PageResponse respond(const assets::AssetProvider& assets, std::string_view method, std::string_view path) {
    const bool head = method == "HEAD";
    if (method != "GET" && !head) {
        return plain(405, "Method Not Allowed", "Allow: GET, HEAD");
    }
    auto served = assets::serve(assets, path);
    if (!served) {
        return plain(404, "Not Found");
    }
    auto response = plain(200, "OK", "Content-Type: " + served->content_type);
    if (!served->content_security_policy.empty()) {
        response.headers += "\r\nContent-Security-Policy: " + served->content_security_policy;
    }
    // HEAD gets the same status and headers as GET, only without the body.
    if (!head) {
        response.body = std::move(served->body);
    }
    return response;
}

}  // namespace corvent::client::webview
