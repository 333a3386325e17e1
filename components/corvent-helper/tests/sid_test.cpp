/*
 * Checks two filters over SID text. is_plain_sid looks at the prefix, the characters and the
 * length, while is_user_account_sid also looks at the structure and the final number to tell user
 * accounts from groups, services and built-in identities. Both take the text exactly as given, so
 * a stray space is enough to fail.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvent/helper/sid.hpp"

namespace corvent::helper {
namespace {

const std::string kUser = "S-1-5-21-1004336348-1177238915-682003330-1001";

// This is no full syntax check: "S-1-" passes with nothing after it. The length limit is 184
// characters, the four of the prefix plus 180 digits; one more digit is refused.
TEST(PlainSid, AcceptsOnlyDigitsHyphensAndS) {
    const struct {
        std::string text;
        bool plain;
    } cases[] = {
        {"S-1-5-18", true},
        {kUser, true},
        {"S-1-", true},
        {"S-1", false},
        {"S-1-5-18 ", false},
        {" S-1-5-18", false},
        {"s-1-5-18", false},
        {"S-2-5-18", false},
        {"S-1-5-18)(A;;GA;;;WD", false},
        {"S-1-5-0x12", false},
        {"S-1-" + std::string(180, '1'), true},
        {"S-1-" + std::string(181, '1'), false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_plain_sid(c.text), c.plain) << c.text;
}

// Under S-1-5-21 there must be exactly three domain numbers and then 500 or a number from 1000 to
// 4294967295, so 501 and 999 fail. 4294967296 no longer fits 32 bits, and 01001 is refused for its
// leading zero.
TEST(UserAccountSid, RefusesWellKnownAndGroupSids) {
    const struct {
        std::string text;
        bool account;
    } cases[] = {
        {kUser, true},
        {"S-1-5-21-1-2-3-500", true},      // the built-in administrator
        {"S-1-5-21-1-2-3-1000", true},
        {"S-1-5-21-1-2-3-4294967295", true},
        {"S-1-12-1-3721224164-1239542416-2341377436-3521411939", true},  // cloud account
        {"S-1-1-0", false},                // Everyone
        {"S-1-5-11", false},               // Authenticated Users
        {"S-1-5-18", false},               // LocalSystem
        {"S-1-5-19", false},
        {"S-1-5-32-544", false},           // Administrators
        {"S-1-5-32-545", false},           // Users
        {"S-1-5-21-1-2-3-501", false},     // Guest
        {"S-1-5-21-1-2-3-512", false},     // Domain Admins
        {"S-1-5-21-1-2-3-513", false},     // Domain Users
        {"S-1-5-21-1-2-3-999", false},
        {"S-1-5-21-1-2-1001", false},      // a domain number missing
        {"S-1-5-21-1-2-3-4-1001", false},
        {"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", false},  // a service
        {"S-1-5-5-0-123456", false},       // a logon session
        {"S-1-16-12288", false},           // an integrity label
        {"S-1-15-2-1", false},             // an app package
        {"S-1-5-21-1-2-3-4294967296", false},
        {"S-1-5-21-1-2-3-01001", false},
        {"S-1-5-21-1-2-3-", false},
        {"S-1-5-21-1-2--1001", false},
        {"S-1-5-21-1-2-3-S001", false},
        {"S-1-5-21-1-2-3-1001 ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_user_account_sid(c.text), c.account) << c.text;
}

}  // namespace
}  // namespace corvent::helper
