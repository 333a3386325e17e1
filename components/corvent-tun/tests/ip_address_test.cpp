/*
 * Runs IpAddress::parse and to_string over a table of IPv4 and IPv6 texts. An entry gives either
 * the canonical form that its input must print as or a null for input that must be refused, and
 * accepted addresses are parsed again to show that printing loses nothing.
 */
#include <gtest/gtest.h>

#include "corvent/tun/ip_address.hpp"

namespace corvent::tun {
namespace {

struct TextCase {
    const char* input;
    const char* canonical;  // nullptr: must be refused
};

class IpAddressText : public ::testing::TestWithParam<TextCase> {};

TEST_P(IpAddressText, ParsesAndPrintsTheCanonicalForm) {
    const TextCase& c = GetParam();
    auto parsed = IpAddress::parse(c.input);
    if (c.canonical == nullptr) {
        EXPECT_FALSE(parsed.has_value()) << c.input;
        return;
    }
    // Stops the test on failure, because the lines below dereference parsed.
    ASSERT_TRUE(parsed.has_value()) << c.input;
    EXPECT_EQ(parsed->to_string(), c.canonical);
    // The canonical form reads back as the same address.
    EXPECT_EQ(IpAddress::parse(parsed->to_string()), parsed);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, IpAddressText,
    ::testing::Values(
        TextCase{"0.0.0.0", "0.0.0.0"}, TextCase{"192.168.1.254", "192.168.1.254"},
        TextCase{"255.255.255.255", "255.255.255.255"}, TextCase{"256.1.1.1", nullptr},
        TextCase{"01.2.3.4", nullptr}, TextCase{"1.2.3", nullptr}, TextCase{"1.2.3.4.5", nullptr},
        TextCase{"1.2.3.", nullptr}, TextCase{"", nullptr},
        // RFC 5952: lower case, no leading zeros, longest zero run shortened,
        // the first of equal runs, a single zero group kept.
        TextCase{"::", "::"}, TextCase{"::1", "::1"}, TextCase{"8000::", "8000::"},
        TextCase{"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        TextCase{"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        TextCase{"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
        TextCase{"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
        TextCase{"fe80::1:2:3:4", "fe80::1:2:3:4"},
        TextCase{"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        TextCase{"::ffff:c000:201", "::ffff:192.0.2.1"},
        TextCase{"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
        TextCase{"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"}, TextCase{"1:2:3:4:5:6:7", nullptr},
        TextCase{"1::2::3", nullptr}, TextCase{"12345::", nullptr}, TextCase{"1:2:3:4:5:6:7:8:9", nullptr},
        TextCase{"fe80::1%3", nullptr}, TextCase{":1::", nullptr}, TextCase{"1::2:", nullptr},
        TextCase{"1:2:3:4:5:6:7::8", nullptr}));

TEST(IpAddress, FamilyTellsApartAddressesWithTheSameBytes) {
    // Both addresses are zero throughout, so equality has to weigh the family as well as the
    // value.
    EXPECT_NE(IpAddress::v4(0, 0, 0, 0), IpAddress::parse("::"));
    EXPECT_EQ(IpAddress::parse("::")->family(), kFamilyIpv6);
    EXPECT_TRUE(IpAddress::parse("::")->is_unspecified());
    EXPECT_FALSE(IpAddress::parse("::1")->is_unspecified());
}

}  // namespace
}  // namespace corvent::tun
