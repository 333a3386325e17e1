/*
 * Fixes, by tables, which strings parse_proxy_address turns into a host and port and which it
 * refuses, then which addresses address_matches_listener accepts for a listener. The candidates of
 * the matching test go through the parser first, so that test relies on the parsing rules.
 */
#include <gtest/gtest.h>

#include "corvent/winproxy/proxy_address.hpp"

namespace corvent::winproxy {
namespace {

struct ParseCase {
    const char* text;
    std::optional<ProxyAddress> expected;
};

TEST(ParseProxyAddress, AcceptsWhatCanBeReadWithCertainty) {
    // A missing port is filled in from the scheme: 80 for http, 443 for https. Outer white space,
    // including U+3000 and U+00A0, is dropped, as are path, query and fragment, but the host keeps
    // its letter case. A plus sign and leading zeros in the port do no harm: "007890" is 7890.
    const ParseCase cases[] = {
        {"HTTP://127.0.0.1:7890/some/path?x#y", ProxyAddress{"127.0.0.1", 7890}},
        {"http://proxy.corp", ProxyAddress{"proxy.corp", 80}},
        {"https://proxy.corp", ProxyAddress{"proxy.corp", 443}},
        {"SoCkS5://Proxy.Corp:1080", ProxyAddress{"Proxy.Corp", 1080}},
        {"socks4://10.0.0.1:1", ProxyAddress{"10.0.0.1", 1}},
        {"[::1]:7890", ProxyAddress{"::1", 7890}},
        {"http://[::ffff:127.0.0.1]", ProxyAddress{"::ffff:127.0.0.1", 80}},
        {"  localhost:+7890\t", ProxyAddress{"localhost", 7890}},
        {"localhost:007890", ProxyAddress{"localhost", 7890}},
        {"\u3000host:65535\u00a0", ProxyAddress{"host", 65535}},
        {"127.0.0.1:7890", ProxyAddress{"127.0.0.1", 7890}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_proxy_address(text), expected) << text;
    }
}

TEST(ParseProxyAddress, RefusesAnythingAmbiguous) {
    // The port must lie between 1 and 65535, so 0 and 65536 are the nearest refusals, and the
    // twenty-digit number must not wrap round into that range.
    const char* refused[] = {
        "",
        "   ",
        "proxy.corp",                 // no scheme: port required
        "socks5://proxy.corp",        // no default port
        "user@proxy.corp:8080",       // user information
        "http://user:pw@proxy.corp",  // user information
        "proxy.corp :8080",           // white space inside
        "::1:7890",                   // unbracketed IPv6
        "proxy.corp:0",
        "proxy.corp:65536",
        "proxy.corp:99999999999999999999",
        "proxy.corp:",
        "proxy.corp:+",
        "proxy.corp:-1",
        "ftp://proxy.corp:21",
        "://proxy.corp:21",
        "file:///C:/proxy.pac",
        "[::1]",  // no scheme: port required
        "[::1",
        "[::1]x",
        "[::1]:",
        "[1::2::3]:80",
        "[fe80::1%eth0]:80",
        "[127.0.0.1]:80",
        "http=proxy.corp:80",  // '=' belongs to per-protocol lists, not to addresses
        "proxy.corp;other:80",
        "pro_xy.corp:80",
        "http://:80",
    };
    for (const char* text : refused) {
        EXPECT_EQ(parse_proxy_address(text), std::nullopt) << text;
    }
}

TEST(AddressMatchesListener, SamePortAndSameOrLoopbackHost) {
    const struct {
        const char* candidate;
        bool matches;
    } cases[] = {
        {"127.0.0.1:7890", true},  {"LOCALHOST:7890", true}, {"127.5.6.7:7890", true}, {"[::1]:7890", true},
        {"localhost:7891", false}, {"10.0.0.1:7890", false}, {"[::2]:7890", false},    {"128.0.0.1:7890", false},
    };
    for (const auto& c : cases) {
        const auto address = parse_proxy_address(c.candidate);
        // Stops before the dereference below if the parser refuses a candidate.
        ASSERT_TRUE(address) << c.candidate;
        EXPECT_EQ(address_matches_listener(*address, "127.0.0.1:7890"), c.matches) << c.candidate;
    }
    // A listener that is not loopback matches only itself.
    EXPECT_TRUE(address_matches_listener({"Proxy.Corp", 80}, "Proxy.Corp:80"));
    // Unlike "LOCALHOST" above, a host that is not loopback is compared with its letter case.
    EXPECT_FALSE(address_matches_listener({"proxy.corp", 80}, "Proxy.Corp:80"));
    // A listener that cannot be read matches nothing, not even a loopback address.
    EXPECT_FALSE(address_matches_listener({"127.0.0.1", 7890}, "not a listener"));
}

}  // namespace
}  // namespace corvent::winproxy
