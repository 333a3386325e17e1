#pragma once
// Small text helpers shared by the profile readers: Unicode-aware trimming and
// ASCII-only case folding (profile keywords are ASCII, names are not).
#include <string>
#include <string_view>

namespace corvent::profile {

// Removes Unicode white space (the White_Space property) at both ends.
std::string_view trim(std::string_view text);

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace corvent::profile
