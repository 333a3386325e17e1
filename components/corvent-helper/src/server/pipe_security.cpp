/*
 * Builds the SDDL text of the pipe's protected DACL: full access for SYSTEM, Administrators and
 * the owner, kPipeUserAccess for one user.
 */
#include "corvent/helper/pipe_security.hpp"

#include <cstdio>

#include "corvent/helper/sid.hpp"

namespace corvent::helper {

std::optional<std::string> pipe_dacl_text(std::string_view user_sid) {
    // The SID is spliced into the text below, so anything but a plain SID could change the list's
    // meaning.
    if (!is_plain_sid(user_sid)) return std::nullopt;
    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%x", static_cast<unsigned>(kPipeUserAccess));
    return "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;OW)(A;;" + std::string(mask) + ";;;" + std::string(user_sid) + ")";
}

}  // namespace corvent::helper
