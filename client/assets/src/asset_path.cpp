/*
 * Decides by its form alone whether a request path may name an asset, walking it segment by
 * segment without consulting any table.
 */
#include "asset_path.hpp"

#include "corvent/base/ascii.hpp"

namespace corvent::client::assets::detail {
namespace {

bool is_path_char(char c) { return ascii::is_alnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

bool is_plain_segment(std::string_view segment) {
    if (segment.empty() || segment == "." || segment == "..") {
        return false;
    }
    for (const char c : segment) {
        if (!is_path_char(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_plain_asset_path(std::string_view path) {
    if (!path.starts_with('/')) {
        return false;
    }
    path.remove_prefix(1);
    // Each pass checks the text before the next slash. "/assets/" leaves an empty last segment, so
    // a trailing slash fails, as does "/" alone.
    while (true) {
        const auto slash = path.find('/');
        if (!is_plain_segment(path.substr(0, slash))) {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        path.remove_prefix(slash + 1);
    }
}

}  // namespace corvent::client::assets::detail
