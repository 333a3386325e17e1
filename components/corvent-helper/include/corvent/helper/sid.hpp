#pragma once
// The textual rules for the SID of the one user the service serves.
#include <string_view>

namespace corvent::helper {

// 4 to 184 characters, beginning "S-1-", every character '-', '0'-'9' or 'S':
// the rule that keeps the text harmless inside security-descriptor text.
bool is_plain_sid(std::string_view text);

// A plain SID in canonical form that can name a person's account: a local or
// domain account, S-1-5-21-<three domain numbers>-<RID> with the RID 500 (the
// built-in administrator) or at least 1000, or a cloud account,
// S-1-12-1-<four numbers>. Everyone (S-1-1-0), authenticated users
// (S-1-5-11), LocalSystem (S-1-5-18), the built-in groups (S-1-5-32-...),
// service, logon-session, package and label SIDs and the other well-known
// domain RIDs (Guest, Domain Users, ...) are refused. Whether the account is
// a user and not a group is for the Windows account lookup to tell.
bool is_user_account_sid(std::string_view text);

}  // namespace corvent::helper
