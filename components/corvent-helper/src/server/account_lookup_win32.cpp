/*
 * Tells whether a SID in text form belongs to a user account, by converting it to binary and
 * asking Windows what kind of account it names.
 */
#include "corvent/helper/account_lookup.hpp"

#include <windows.h>
#include <sddl.h>

#include <string>

#include "corvent/base/utf.hpp"
#include "corvent/base/win32_handle.hpp"

namespace corvent::helper {

std::expected<bool, OsError> sid_names_user_account(std::string_view sid) {
    const auto wide = utf::to_wide(sid);
    win32::UniqueLocalMemory binary;
    if (!wide || !ConvertStringSidToSidW(wide->c_str(), reinterpret_cast<PSID*>(binary.put()))) {
        return std::unexpected(last_os_error("ConvertStringSidToSidW"));
    }
    // Names up to 256 characters (UNLEN, DNLEN) fit; the kind is all we keep.
    std::wstring name(257, L'\0');
    std::wstring domain(257, L'\0');
    // In and out values: they go in as buffer sizes, terminator included.
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD domain_length = static_cast<DWORD>(domain.size());
    SID_NAME_USE use = SidTypeUnknown;
    if (!LookupAccountSidW(nullptr, binary.get(), name.data(), &name_length, domain.data(), &domain_length, &use)) {
        return std::unexpected(last_os_error("LookupAccountSidW"));
    }
    // A group, alias or other kind of account gives false, not an error; errors mean the lookup
    // itself failed.
    return use == SidTypeUser;
}

}  // namespace corvent::helper
