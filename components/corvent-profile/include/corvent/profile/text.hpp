#pragma once
// Unicode-aware trimming shared by the profile readers (keywords are ASCII and fold with corvent/base/ascii.hpp;
// names are not).
#include <string_view>

namespace corvent::profile {

// Removes Unicode white space (the White_Space property) at both ends.
std::string_view trim(std::string_view text);

}  // namespace corvent::profile
