#pragma once
// Which request paths name an asset at all.
#include <string_view>

namespace corvent::client::assets::detail {

// "/" followed by segments of ASCII letters, digits, "-", "_", ".", "~",
// none of them empty, "." or ".."; anything else (escapes, back slashes,
// queries, traversal) names no asset. The embedding script holds file names
// to the same rule.
bool is_plain_asset_path(std::string_view path);

}  // namespace corvent::client::assets::detail
