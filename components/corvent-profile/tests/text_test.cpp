#include "corvent/profile/text.hpp"

#include <gtest/gtest.h>

namespace corvent::profile {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"", ""},
        {"  \t\n", ""},
        {" a b ", "a b"},
        {"\u3000节点\u00A0", "节点"},    // ideographic and no-break spaces
        {"\u2003x\u2029", "x"},         // em space, paragraph separator
        {"香港\u200B", "香港\u200B"},   // zero-width space is not white space
        {"\xC2", "\xC2"},                // a broken sequence is kept as it is
    };
    for (const Case& c : cases) EXPECT_EQ(trim(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace corvent::profile
