/*
 * Gives profile code its trimming function by forwarding to utf::trim_white_space.
 */
#include "corvent/profile/text.hpp"

#include "corvent/base/utf.hpp"

namespace corvent::profile {

std::string_view trim(std::string_view text) { return utf::trim_white_space(text); }

}  // namespace corvent::profile
