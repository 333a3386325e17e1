#pragma once
// How the browser view reaches the page: the fixed https origin the page's
// files are served on, and the response to each request for one of them.
#include <optional>
#include <string>
#include <string_view>

#include "corvent/client/assets/asset_provider.hpp"

namespace corvent::client::webview {

// The page's own origin. Nothing resolves it (".invalid" never does): every
// request to it is answered by the view from the asset provider, and a
// request that escaped that would reach no server.
inline constexpr std::string_view page_origin = "https://quendara.invalid";

// The address the view opens first.
std::string entry_url();

// Whether `url` belongs to the page's origin (scheme and host compared
// without regard to ASCII case; no port, no user information).
bool is_page_origin_url(std::string_view url);

// The asset path a URL of the page's origin asks for ("/index.html"), without
// query or fragment; nothing for a URL of any other origin.
std::optional<std::string> asset_path_for_url(std::string_view url);

struct PageResponse {
    int status = 0;
    std::string reason;
    // "Name: value" lines joined by CR LF, as the view takes them.
    std::string headers;
    std::string body;
};

// The answer to `method` on the asset `path`: the file with its type (and
// for a document the page's policy), 404 for a file the provider lacks, 405
// for methods other than GET and HEAD.
PageResponse respond(const assets::AssetProvider& assets, std::string_view method, std::string_view path);

}  // namespace corvent::client::webview
