/*
 * Checks that client versions are read strictly from text, written back in one normal form and
 * ordered by number.
 */
#include <gtest/gtest.h>

#include "corvent/update/version.hpp"

namespace corvent::update {
namespace {

TEST(ClientVersions, ReadLeadingZerosAndWriteThemWithout) {
    struct Case {
        const char* text;
        Version read;
        const char* written;
    };
    // Nine digits is the longest run accepted, and it counts digits, not value: 000000000 is read
    // as 0 and written as a single 0.
    const Case cases[] = {
        {"01.0.026", {1, 0, 26}, "1.0.26"},
        {"1.0.25", {1, 0, 25}, "1.0.25"},
        {"0.0.0", {0, 0, 0}, "0.0.0"},
        {"999999999.000000000.7", {999999999, 0, 7}, "999999999.0.7"},
    };
    for (const Case& c : cases) {
        const auto version = parse_version(c.text);
        ASSERT_TRUE(version.has_value()) << c.text;
        EXPECT_EQ(*version, c.read) << c.text;
        EXPECT_EQ(format_version(*version), c.written) << c.text;
    }
}

TEST(ClientVersions, RefuseEverythingButThreeShortDigitRuns) {
    // The ten-digit patch is one digit over the limit. The last text starts with a full-width 1,
    // which is not an ASCII digit.
    for (const char* text : {"1.0.+26", "1..26", "1.0", "1.0.26.1", "1.0.1234567890", "", ".", "1.0.", ".1.0",
                             "-1.0.0", " 1.0.0", "1.0.0 ", "1.a.0", "1,0,0", "1.0.0\n", "v1.0.0", "１.0.0"}) {
        EXPECT_FALSE(parse_version(text).has_value()) << '"' << text << '"';
    }
}

TEST(ClientVersions, OrderByMajorThenMinorThenPatch) {
    struct Case {
        const char* older;
        const char* newer;
    };
    // Compared as text, 1.9.9 would come after 1.10.0. The last pair shows that no minor or patch
    // number, however large, outweighs the major one.
    const Case cases[] = {
        {"1.9.9", "1.10.0"},
        {"1.99.99", "2.0.0"},
        {"1.0.25", "1.0.26"},
        {"0.999999999.999999999", "1.0.0"},
    };
    for (const Case& c : cases) {
        const auto older = parse_version(c.older), newer = parse_version(c.newer);
        ASSERT_TRUE(older && newer) << c.older << " " << c.newer;
        EXPECT_LT(*older, *newer) << c.older << " < " << c.newer;
        EXPECT_GT(*newer, *older) << c.newer << " > " << c.older;
    }
    EXPECT_EQ(*parse_version("01.02.03"), *parse_version("1.2.3"));
}

}  // namespace
}  // namespace corvent::update
