// Content types and the page's policy on served files.
#include <array>
#include <utility>

#include "corvent/base/ascii.hpp"
#include "corvent/client/assets/app_context.hpp"
#include "corvent/client/assets/asset_provider.hpp"

namespace corvent::client::assets {
namespace {

constexpr std::string_view html_type = "text/html; charset=utf-8";

// Extensions are listed without the dot, in lower case; the lookup ignores case. An extension
// missing here is served as plain bytes.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types_by_extension{{
    {"html", html_type},
    {"htm", html_type},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"txt", "text/plain; charset=utf-8"},
}};

std::string_view extension_of(std::string_view path) {
    // Cutting at the last slash first keeps a dot in a folder name from counting: "/dir.js/file"
    // has no extension. Without a slash, npos + 1 wraps to 0 and the whole path is the name.
    const auto name = path.substr(path.rfind('/') + 1);
    const auto dot = name.rfind('.');
    // Only the text after the last dot counts, so "/archive.tar.gz" gives "gz" and "/trailing."
    // gives an empty extension.
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

std::string document_policy(const AssetProvider& provider, std::string_view html_path) {
    std::string policy(content_security_policy);
    // The shared policy must not hold a script-src itself, because browsers ignore a repeated
    // directive and the hashes added here would have no effect.
    policy += "; script-src 'self'";
    for (const auto& hash : provider.csp_hashes(html_path)) {
        policy += ' ';
        policy += hash;
    }
    return policy;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
    const auto extension = extension_of(path);
    for (const auto& [known, type] : types_by_extension) {
        if (ascii::iequals(extension, known)) {
            return type;
        }
    }
    return "application/octet-stream";
}

std::optional<ServedAsset> serve(const AssetProvider& provider, std::string_view path) {
    auto body = provider.get(path);
    if (!body) {
        return std::nullopt;
    }
    ServedAsset served{std::move(*body), std::string(content_type_for(path)), {}};
    // The type decides, not the path, so "htm" and "html" in any case get the policy.
    if (served.content_type == html_type) {
        served.content_security_policy = document_policy(provider, path);
    }
    return served;
}

}  // namespace corvent::client::assets
