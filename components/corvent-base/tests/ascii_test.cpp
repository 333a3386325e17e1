/*
 * Tests the ASCII helpers: character classes, case folding, hex values and case-insensitive
 * comparison. The first test runs through all 256 byte values against the C library, and the
 * others use tables of chosen cases, with the boundary characters next to the letter and digit
 * ranges among them.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

#include "corvent/base/ascii.hpp"

namespace corvent {
namespace {

// Within ASCII the C library's "C" locale is the reference; outside it nothing is a letter or digit and nothing folds.
TEST(Ascii, ClassesAndFoldingMatchTheCLocaleAndLeaveOtherBytesAlone) {
    for (int i = 0; i < 256; ++i) {
        // The C functions take i, not c: where char is signed, bytes from 0x80 on would be
        // negative arguments.
        const char c = static_cast<char>(i);
        if (i < 0x80) {
            // isalpha and its relatives promise only non-zero for a match, so the result is
            // reduced to a bool first.
            EXPECT_EQ(ascii::is_alpha(c), std::isalpha(i) != 0) << i;
            EXPECT_EQ(ascii::is_digit(c), std::isdigit(i) != 0) << i;
            EXPECT_EQ(ascii::is_alnum(c), std::isalnum(i) != 0) << i;
            EXPECT_EQ(ascii::is_hex_digit(c), std::isxdigit(i) != 0) << i;
            EXPECT_EQ(ascii::to_lower(c), static_cast<char>(std::tolower(i))) << i;
            EXPECT_EQ(ascii::to_upper(c), static_cast<char>(std::toupper(i))) << i;
        } else {
            EXPECT_FALSE(ascii::is_alnum(c) || ascii::is_hex_digit(c)) << i;
            EXPECT_EQ(ascii::to_lower(c), c) << i;
            EXPECT_EQ(ascii::to_upper(c), c) << i;
        }
    }
}

TEST(Ascii, HexValueOfEitherCaseAndMinusOneOtherwise) {
    // The misses hug the accepted ranges: '/' and ':' around the digits, '@' and 'G' around A to
    // F, '`' and 'g' around a to f. 'x' shows that a "0x" prefix gets no special treatment.
    const std::pair<char, int> cases[] = {
        {'0', 0},   {'9', 9},   {'a', 10},  {'f', 15},  {'A', 10}, {'F', 15},      {'c', 12},
        {'g', -1},  {'G', -1},  {'/', -1},  {':', -1},  {'@', -1}, {'`', -1},      {' ', -1},
        {'\0', -1}, {'x', -1},  {'X', -1},  {'-', -1},  {'+', -1}, {'\xC3', -1},   {'\xFF', -1},
    };
    // The code is printed as a number because several cases are unprintable.
    for (const auto& [c, value] : cases) EXPECT_EQ(ascii::hex_value(c), value) << static_cast<int>(c);
}

TEST(Ascii, WholeTextFoldsOnlyAsciiLetters) {
    struct Case {
        std::string_view text;
        std::string_view lower;
        std::string_view upper;
    };
    // The last case gives explicit lengths, since a view made from the bare literal would end at
    // the zero byte and never test the 'b' after it.
    const Case cases[] = {
        {"", "", ""},
        {"VMess-\xC3\x84", "vmess-\xC3\x84", "VMESS-\xC3\x84"},  // Ä stays as it is
        {"reject-drop", "reject-drop", "REJECT-DROP"},
        {"@[`{ 09_", "@[`{ 09_", "@[`{ 09_"},  // the neighbours of the letter ranges do not move
        {std::string_view("A\0b", 3), std::string_view("a\0b", 3), std::string_view("A\0B", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ascii::lower(c.text), c.lower) << c.text;
        EXPECT_EQ(ascii::upper(c.text), c.upper) << c.text;
    }
}

TEST(Ascii, CaseInsensitiveEqualityAndPrefix) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
        bool a_starts_with_b;
    };
    // The last column asks whether a begins with b, so an empty b is a prefix of anything, while
    // "Content" is too short for its longer b.
    const Case cases[] = {
        {"", "", true, true},
        {"Fake-IP", "fake-ip", true, true},
        {"Content-Length: 5", "content-length:", false, true},
        {"Content", "content-length:", false, false},
        {"fake-ip ", "fake-ip", false, true},
        {"%2E", "%2e", true, true},
        {"x", "", false, true},
        {"\xC3\x84", "\xC3\xA4", false, false},  // Ä and ä: only ASCII folds
        {"@", "`", false, false},                // one bit apart, like a letter's two cases, yet no letters
        {"[", "{", false, false},
        {"post", "POST", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ascii::iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
        // Equality has to hold in both directions. The prefix test is checked one way, as it is
        // not symmetric.
        EXPECT_EQ(ascii::iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
        EXPECT_EQ(ascii::istarts_with(c.a, c.b), c.a_starts_with_b) << c.a << " / " << c.b;
    }
    // Also proves that both functions work in constant expressions, and that a prefix longer than
    // the text does not match.
    static_assert(ascii::iequals("Http", "hTTP") && !ascii::istarts_with("ab", "abc"));
}

}  // namespace
}  // namespace corvent
