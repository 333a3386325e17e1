/*
 * Tests the pure judgements made over network snapshots: which adapter holds a default route,
 * whether a forward table row becomes a route record, which adapters look like tunnels or
 * leftovers, and how adapters are recognised again. The records are built in memory, so the
 * outcome does not depend on the machine running the tests. Most tests start from a value that
 * passes and change one property at a time, so a failure points to the property that decided. The
 * later judgements build on the earlier ones: a tunnel holding the default route needs both the
 * adapter judgement and the route judgement.
 */
#include <gtest/gtest.h>

#include "corvent/base/ascii.hpp"
#include "corvent/tun/adapter_text.hpp"
#include "corvent/tun/forward_row.hpp"
#include "corvent/tun/network_records.hpp"
#include "tun_test_records.hpp"

namespace corvent::tun {
namespace {

using testing::adapter;
using testing::ip;
using testing::route_on;

// ---- default routes held by an adapter --------------------------------------

struct HoldCase {
    const char* name;
    // Destination and prefix length of each route placed on the one adapter under test.
    std::vector<std::pair<const char*, std::uint8_t>> routes;
    bool holds;
};

class HoldsDefaultRoute : public ::testing::TestWithParam<HoldCase> {};

// The snapshot starts without routes and gets the case's list in the given order, so the cases can
// also show that order does not matter.
TEST_P(HoldsDefaultRoute, JudgesTheAdaptersRoutes) {
    const AdapterState nic = adapter(7, 70, "Ethernet");
    NetworkSnapshot snapshot{{nic}, {}};
    for (const auto& [destination, prefix] : GetParam().routes) snapshot.routes.push_back(route_on(nic, destination, prefix));
    EXPECT_EQ(snapshot.holds_default_route(nic), GetParam().holds);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, HoldsDefaultRoute,
    ::testing::Values(HoldCase{"ipv4_default", {{"0.0.0.0", 0}}, true},
                      HoldCase{"ipv6_default", {{"::", 0}}, true},
                      HoldCase{"ipv4_halves", {{"0.0.0.0", 1}, {"128.0.0.0", 1}}, true},
                      HoldCase{"ipv6_halves", {{"8000::", 1}, {"::", 1}}, true},
                      HoldCase{"lower_half_only", {{"0.0.0.0", 1}}, false},
                      HoldCase{"upper_half_only", {{"128.0.0.0", 1}}, false},
                      HoldCase{"halves_of_two_families", {{"0.0.0.0", 1}, {"8000::", 1}}, false},
                      HoldCase{"prefix_zero_not_unspecified", {{"10.0.0.0", 0}}, false},
                      HoldCase{"no_routes", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HoldsDefaultRoute, OnlyRoutesOfTheAdapterCount) {
    const AdapterState nic = adapter(7, 70, "Ethernet");
    const AdapterState other = adapter(8, 80, "Other");
    // The full default sits on the other adapter while this one has just the lower half. If
    // ownership were ignored, the first check below would come out true.
    NetworkSnapshot snapshot{{nic, other}, {route_on(other, "0.0.0.0", 0), route_on(nic, "0.0.0.0", 1)}};
    EXPECT_FALSE(snapshot.holds_default_route(nic));
    EXPECT_TRUE(snapshot.holds_default_route(other));
    EXPECT_EQ(snapshot.routes_of(nic), std::vector<DefaultRoute>{snapshot.routes[1]});
}

// A route is tied to an adapter by two values, the LUID and the interface index of the route's own
// family. Each block below breaks one of them and leaves the rest intact.
TEST(RouteBelongsTo, NeedsTheLuidAndTheIndexOfTheRoutesFamily) {
    AdapterState nic = adapter(7, 70, "Ethernet");
    // Set before the routes are built, so that the IPv6 route picks up 9 while the IPv4 index
    // stays 7.
    nic.ipv6_if_index = 9;
    DefaultRoute v4 = route_on(nic, "0.0.0.0", 0);
    DefaultRoute v6 = route_on(nic, "::", 0);
    EXPECT_TRUE(route_belongs_to(v4, nic));
    EXPECT_TRUE(route_belongs_to(v6, nic));
    EXPECT_EQ(v6.if_index, 9u);

    DefaultRoute wrong_index = v6;
    wrong_index.if_index = 7;  // the IPv4 index does not name an IPv6 route's interface
    EXPECT_FALSE(route_belongs_to(wrong_index, nic));

    // Zero on both sides compares equal, yet a zero LUID identifies nothing and must not tie a
    // route to an adapter.
    AdapterState zeroed = nic;
    zeroed.luid = 0;
    DefaultRoute zero_luid = v4;
    zero_luid.interface_luid = 0;
    EXPECT_FALSE(route_belongs_to(zero_luid, zeroed));

    // The same rule for the index: the LUIDs still agree here, but an index of 0 on both sides is
    // no match.
    AdapterState no_ipv4 = nic;
    no_ipv4.if_index = 0;
    DefaultRoute zero_index = v4;
    zero_index.if_index = 0;
    EXPECT_FALSE(route_belongs_to(zero_index, no_ipv4));
}

TEST(DefaultRouteHalf, NamesTheTwoHalvesOfEachFamily) {
    const AdapterState nic = adapter(1, 10, "x");
    EXPECT_EQ(default_route_half(route_on(nic, "0.0.0.0", 1)), RouteHalf::Lower);
    EXPECT_EQ(default_route_half(route_on(nic, "128.0.0.0", 1)), RouteHalf::Upper);
    EXPECT_EQ(default_route_half(route_on(nic, "::", 1)), RouteHalf::Lower);
    EXPECT_EQ(default_route_half(route_on(nic, "8000::", 1)), RouteHalf::Upper);
    EXPECT_EQ(default_route_half(route_on(nic, "0.0.0.0", 0)), RouteHalf::Neither);
    EXPECT_EQ(default_route_half(route_on(nic, "64.0.0.0", 1)), RouteHalf::Neither);
}

// ---- forward table rows ------------------------------------------------------

RowAddress row_v4(std::uint8_t a, std::uint8_t b = 0, std::uint8_t c = 0, std::uint8_t d = 0) {
    RowAddress r;
    r.family = kFamilyIpv4;
    r.octets = {a, b, c, d};
    return r;
}

// The last octet is 1, so a first octet of 0xfe gives fe00::1, good enough as a next hop. A test
// that wants a default destination has to clear octet 15 again.
RowAddress row_v6(std::uint8_t first, std::uint32_t scope = 0) {
    RowAddress r;
    r.family = kFamilyIpv6;
    r.octets[0] = first;
    r.octets[15] = 1;
    r.scope_id = scope;
    return r;
}

// One accepted IPv4 row serves as the template. The copies below each show a reason for refusal or
// a difference between the families.
TEST(DefaultRouteFromRow, KeepsOnlyShortPrefixesWithMatchingFamilies) {
    ForwardRow row;
    row.destination = row_v4(0);
    row.prefix_length = 0;
    row.next_hop = row_v4(192, 168, 1, 1);
    row.if_index = 4;
    row.interface_luid = 0x0006'0000'0100'0000ULL;
    row.metric = 25;
    row.protocol = 3;
    row.origin = 2;
    auto route = default_route_from_row(row);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->family, kFamilyIpv4);
    EXPECT_EQ(route->next_hop, ip("192.168.1.1"));
    EXPECT_EQ(route->next_hop_scope_id, 0u);
    EXPECT_EQ(route->interface_luid, row.interface_luid);
    EXPECT_EQ(route->metric, 25u);
    EXPECT_EQ(route->origin, 2);

    // Prefix lengths 0 and 1 can be part of a default route; 2 is the first that cannot.
    ForwardRow two = row;
    two.prefix_length = 2;
    EXPECT_FALSE(default_route_from_row(two));

    ForwardRow mixed = row;
    mixed.next_hop = row_v6(0xfe, 12);
    EXPECT_FALSE(default_route_from_row(mixed));

    // Destination and next hop agree with each other here, so this shows that matching is not
    // sufficient: the family itself must be a known one.
    ForwardRow other_family = row;
    other_family.destination.family = 0;
    other_family.next_hop.family = 0;
    EXPECT_FALSE(default_route_from_row(other_family));

    // row_v6(0x80) yields 8000::1; clearing the last octet makes it 8000::, the upper IPv6 half.
    // The next hop's scope 12 must survive, because a link-local style next hop is ambiguous
    // without its interface.
    ForwardRow v6 = row;
    v6.destination = row_v6(0x80);
    v6.destination.octets[15] = 0;
    v6.prefix_length = 1;
    v6.next_hop = row_v6(0xfe, 12);
    route = default_route_from_row(v6);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->family, kFamilyIpv6);
    EXPECT_EQ(route->destination, ip("8000::"));
    EXPECT_EQ(route->next_hop_scope_id, 12u);

    ForwardRow v4_scope = row;
    v4_scope.next_hop.scope_id = 9;  // meaningless for IPv4
    EXPECT_EQ(default_route_from_row(v4_scope)->next_hop_scope_id, 0u);
}

// ---- adapters ----------------------------------------------------------------

struct TunnelCase {
    const char* name;
    std::uint32_t if_type;
    const char* friendly;
    const char* description;
    bool tunnel_like;
};

class TunnelLike : public ::testing::TestWithParam<TunnelCase> {};

// Adapters are passed as operational, so the cases vary just the interface type and the two names.
TEST_P(TunnelLike, JudgesByTypeThenByNames) {
    const TunnelCase& c = GetParam();
    EXPECT_EQ(is_tunnel_like_adapter(adapter(1, 10, c.friendly, c.if_type, true, c.description)), c.tunnel_like);
}

// Type 53 or 131 is enough even with harmless names. For ordinary types the friendly name and the
// description are both searched, without regard to case and also inside words, which is why "Metal
// Box" counts. "IEEE 1394 Net" shows that a network-sounding name alone does not.
INSTANTIATE_TEST_SUITE_P(
    Adapters, TunnelLike,
    ::testing::Values(TunnelCase{"plain_ethernet", 6, "Ethernet", "Intel(R) Ethernet Connection", false},
                      TunnelCase{"wifi_described_vpn", 71, "Wi-Fi", "Corp Vpn Client", true},
                      TunnelCase{"wifi_named_vpn", 71, "VPN Wi-Fi", "Wireless", true},
                      TunnelCase{"token_inside_word", 117, "Metal Box", "Gigabit", true},
                      TunnelCase{"wireguard", 6, "wg0", "WireGuard Tunnel", true},
                      TunnelCase{"firewire", 144, "1394", "IEEE 1394 Net", false},
                      TunnelCase{"proprietary_virtual", 53, "Ethernet", "Plain", true},
                      TunnelCase{"tunnel_type", 131, "Ethernet", "Plain", true},
                      TunnelCase{"loopback_type", 24, "Loopback", "Software Loopback", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TunnelHoldsDefaultRoute, NeedsAnOperationalTunnelWithADefault) {
    AdapterState vpn = adapter(3, 30, "Wi-Fi", 71, true, "Contoso VPN");
    const AdapterState nic = adapter(4, 40, "Ethernet");
    // The Ethernet adapter has a complete default route throughout, but it is not a tunnel and so
    // must not make the answer true.
    NetworkSnapshot snapshot{{nic, vpn}, {route_on(nic, "0.0.0.0", 0), route_on(vpn, "0.0.0.0", 1)}};
    EXPECT_FALSE(snapshot.tunnel_holds_default_route());  // one half only
    snapshot.routes.push_back(route_on(vpn, "128.0.0.0", 1));
    EXPECT_TRUE(snapshot.tunnel_holds_default_route());
    // Both halves are still in the snapshot; going down alone ends the tunnel's hold.
    snapshot.adapters[1].operational = false;
    EXPECT_FALSE(snapshot.tunnel_holds_default_route());
}

TEST(LeftoverWintun, IsDownDescribedAsWintunAndNotNamedLikeTheDevice) {
    // All conditions hold: down, described as Wintun in any letter case, and a name that merely
    // begins with the device name. The copies below break one condition each.
    AdapterState leftover = adapter(5, 50, "quendara-TUN 2", 53, false, "wintun userspace tunnel #3");
    EXPECT_TRUE(is_leftover_wintun_adapter(leftover, kTunDeviceName));
    AdapterState up = leftover;
    up.operational = true;
    EXPECT_FALSE(is_leftover_wintun_adapter(up, kTunDeviceName));
    AdapterState named = leftover;
    named.friendly_name = "QUENDARA-tun";
    EXPECT_FALSE(is_leftover_wintun_adapter(named, kTunDeviceName));
    AdapterState other = leftover;
    other.description = "WireGuard Tunnel";
    EXPECT_FALSE(is_leftover_wintun_adapter(other, kTunDeviceName));
}

// Exact matching compares both indexes, the LUID and the adapter name, the name without regard to
// ASCII case. Loose matching accepts the LUID or the name alone, so an adapter is still recognised
// after being renumbered or renamed.
TEST(AdapterIdentity, ExactMatchNeedsAllFourFieldsLooseMatchEither) {
    const AdapterState tun = adapter(12, 120, "quendara-TUN");
    const AdapterIdentity id = AdapterIdentity::of(tun);
    EXPECT_TRUE(id.matches_exactly(tun));

    AdapterState lower = tun;
    lower.adapter_name = ascii::lower(lower.adapter_name);
    EXPECT_TRUE(id.matches_exactly(lower));

    AdapterState reindexed = tun;
    reindexed.ipv6_if_index = 13;
    EXPECT_FALSE(id.matches_exactly(reindexed));
    EXPECT_TRUE(id.matches_loosely(reindexed));

    AdapterState renamed = tun;
    renamed.adapter_name = "{other}";
    EXPECT_FALSE(id.matches_exactly(renamed));
    EXPECT_TRUE(id.matches_loosely(renamed));  // same LUID

    AdapterState new_luid = tun;
    new_luid.luid = 121;
    EXPECT_TRUE(id.matches_loosely(new_luid));  // same name
    new_luid.adapter_name = "{other}";
    EXPECT_FALSE(id.matches_loosely(new_luid));

    // Equal zero LUIDs, and below equal empty names, do not count as a match, since neither value
    // identifies an adapter.
    AdapterIdentity zero = id;
    zero.luid = 0;
    AdapterState zero_adapter = tun;
    zero_adapter.luid = 0;
    EXPECT_FALSE(zero.matches_exactly(zero_adapter));
    AdapterIdentity unnamed = id;
    unnamed.adapter_name.clear();
    AdapterState unnamed_adapter = tun;
    unnamed_adapter.adapter_name.clear();
    EXPECT_FALSE(unnamed.matches_exactly(unnamed_adapter));
}

TEST(FindAdapterByName, FoldsOnlyAsciiAndTakesTheFirst) {
    NetworkSnapshot snapshot{{adapter(1, 10, "Ethernet"), adapter(2, 20, "QUENDARA-tun"), adapter(3, 30, "quendara-TUN"),
                              adapter(4, 40, "\xC3\x84")},
                             {}};
    // Two entries equal the device name once case is folded; LUID 20 comes first in the list and
    // wins.
    const AdapterState* found = snapshot.find_adapter_by_name(kTunDeviceName);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->luid, 20u);
    EXPECT_EQ(snapshot.find_adapter_by_name("quendara-TUN2"), nullptr);
    const AdapterState* umlaut = snapshot.find_adapter_by_name("\xC3\x84");
    ASSERT_NE(umlaut, nullptr);
    EXPECT_EQ(umlaut->luid, 40u);
    EXPECT_EQ(snapshot.find_adapter_by_name("\xC3\xA4"), nullptr);  // Ä and ä differ: only ASCII folds
}

TEST(Utf8Lossy, ReplacesEachBrokenSequenceOnce) {
    EXPECT_EQ(utf8_lossy("{ABC}"), "{ABC}");
    EXPECT_EQ(utf8_lossy("a\xC3\xA4z"), "a\xC3\xA4z");
    EXPECT_EQ(utf8_lossy("a\xFFz"), "a\xEF\xBF\xBDz");
    // E2 82 is a valid beginning of a three-byte character, so the two bytes are replaced as one
    // unit.
    EXPECT_EQ(utf8_lossy("a\xE2\x82"), "a\xEF\xBF\xBD");        // truncated: one replacement
    // After ED a second byte above 9F is not allowed, so A0 does not join it and each of the three
    // bytes is broken by itself.
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate: byte by byte
    EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
}

}  // namespace
}  // namespace corvent::tun
