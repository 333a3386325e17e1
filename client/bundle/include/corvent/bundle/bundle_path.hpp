#pragma once
// The rule for file paths inside a UI bundle.
#include <string_view>

namespace corvent::bundle {

inline constexpr std::size_t kMaxBundlePathBytes = 200;

// 1 to 200 bytes; components separated by single "/", none empty, "." or
// ".."; only 0-9, A-Z, a-z, "-", "." and "_".
bool safe_relative_path(std::string_view path);

}  // namespace corvent::bundle
