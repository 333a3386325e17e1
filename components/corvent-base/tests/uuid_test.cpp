#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "corvent/base/ascii.hpp"
#include "corvent/base/crypto.hpp"
#include "corvent/base/uuid.hpp"

namespace corvent {
namespace {

constexpr std::string_view kHex = "0123456789abcdef0123456789abcdef";

TEST(UuidText, TheFourFormsOfEitherCaseGiveTheSameBytes) {
    const std::string_view forms[] = {
        "0123456789abcdef0123456789abcdef",
        "0123456789ABCDEF0123456789ABCDEF",
        "01234567-89ab-cdef-0123-456789abcdef",
        "01234567-89AB-cdef-0123-456789ABCDEF",
        "{01234567-89ab-cdef-0123-456789abcdef}",
        "urn:uuid:01234567-89ab-cdef-0123-456789abcdef",
        "URN:UUID:01234567-89ab-cdef-0123-456789abcdef",
        "Urn:Uuid:01234567-89AB-CDEF-0123-456789ABCDEF",
    };
    for (const std::string_view form : forms) {
        const std::optional<uuid::UuidBytes> bytes = uuid::parse_uuid_text(form);
        ASSERT_TRUE(bytes.has_value()) << form;
        EXPECT_EQ(crypto::to_hex(*bytes), kHex) << form;
    }
}

TEST(UuidText, AnythingElseIsRefused) {
    const std::string_view cases[] = {
        "",
        "0123456789abcdef0123456789abcde",               // 31 digits
        "0123456789abcdef0123456789abcdef0",             // 33 digits
        "0123456789abcdef0123456789abcdeg",              // not hex
        "01234567-89ab-cdef-0123-456789abcdeX",          // stray character
        "012345678-9ab-cdef-0123-456789abcdef",          // hyphen misplaced
        "01234567-89ab-cdef-0123_456789abcdef",          // not a hyphen
        "01234567089ab0cdef001230456789abcdef",          // digits where hyphens go
        "{01234567-89ab-cdef-0123-456789abcdef",         // brace missing
        "(01234567-89ab-cdef-0123-456789abcdef)",        // other brackets
        "{0123456789abcdef0123456789abcdef}",            // braces around the plain form
        "urn:uuid:0123456789abcdef0123456789abcdef",     // URN around the plain form
        "urn:uuid:{01234567-89ab-cdef-0123-456789abcdef}",
        "uuid:01234567-89ab-cdef-0123-456789abcdef",
        " 01234567-89ab-cdef-0123-456789abcdef",         // blanks are not trimmed
        "01234567-89ab-cdef-0123-456789abcdef ",
        "+1234567-89ab-cdef-0123-456789abcdef",
        "01234567-89ab-cdef-0123-456789abcd\xC3\xA9",    // non-ASCII
    };
    for (const std::string_view text : cases) EXPECT_FALSE(uuid::parse_uuid_text(text).has_value()) << text;
}

TEST(UuidText, NewVersionFourIdsParseBackAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string id = uuid::new_v4();
        EXPECT_EQ(id, ascii::lower(id));
        const auto bytes = uuid::parse_uuid_text(id);
        ASSERT_TRUE(bytes.has_value()) << id;
        EXPECT_EQ((*bytes)[6] >> 4, 4) << id;
        EXPECT_EQ((*bytes)[8] & 0xC0, 0x80) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace corvent
