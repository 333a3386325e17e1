#pragma once
#include <string>
#include <string_view>

namespace corvent::tun {

// An 8-bit adapter name as UTF-8: each maximal invalid sequence becomes one
// U+FFFD, the rest is kept byte for byte.
std::string utf8_lossy(std::string_view bytes);

}  // namespace corvent::tun
