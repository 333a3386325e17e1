#pragma once
// What Windows says a SID names: the check that the one user the service
// serves is a user account and not a group or alias. Windows only.
#ifdef _WIN32
#include <expected>
#include <string_view>

#include "corvent/base/os_error.hpp"

namespace corvent::helper {

// True when LookupAccountSidW resolves the SID text to SidTypeUser; false for
// any other kind. A SID Windows cannot parse or resolve is an error naming
// the failing call.
std::expected<bool, OsError> sid_names_user_account(std::string_view sid);

}  // namespace corvent::helper
#endif
