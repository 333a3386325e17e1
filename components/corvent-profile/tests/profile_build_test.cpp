/*
 * Runs subscription texts through parsing and building, then reads the result back as nodes to
 * check names, members, key order and error kinds. Successful builds made through build_ok are
 * also parsed a second time, since a profile that is written must be readable again. Key order is
 * checked on purpose: some mappings are sorted, while others keep the order left by removing keys,
 * where the last key fills each gap. Failure cases go through build, which reports parse and build
 * errors in the same type. No state is shared between the tests.
 */
#include <gtest/gtest.h>

#include "corvent/profile/profile.hpp"
#include "corvent/profile/yaml_io.hpp"
#include "node_views.hpp"

namespace corvent::profile {
namespace {

using test::keys_of;
using test::texts_of;

using Kind = ProfileError::Kind;

// The third argument supplies the name for the default group that is added when a profile has
// none; DefaultGroupAndRule relies on it.
std::expected<std::string, ProfileError> build(std::string_view text) {
    auto parsed = parse_profile(text, std::nullopt, "Halvera");
    if (!parsed) return std::unexpected(parsed.error());
    return build_profile(*parsed);
}

// A failure is recorded without ending the test, and an empty Node is returned in place of the
// result.
Node build_ok(std::string_view text) {
    auto built = build(text);
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().describe());
    if (!built) return Node{};
    auto node = read_document(*built);
    EXPECT_TRUE(node.has_value());
    // What is committed must parse again.
    EXPECT_TRUE(parse_profile(*built, std::nullopt, "Halvera").has_value()) << *built;
    return node ? std::move(*node) : Node{};
}

// Returns a reference into root, so root must outlive it. Each group passed over in the search
// must have a text "name", because the field is dereferenced unchecked.
const Node& group_named(const Node& root, std::string_view name) {
    for (const Node& g : root.plain_get("proxy-groups")->items()) {
        if (*g.text_field("name") == name) return g;
    }
    // Static, so that the reference returned for a missing group stays valid after the call.
    static const Node none;
    ADD_FAILURE() << "no group " << name;
    return none;
}

TEST(BuildProfile, CommitsARealisticSubscription) {
    const Node root = build_ok(R"(port: 7890
socks-port: 7891
allow-lan: true
mode: rule
log-level: info
external-controller: 0.0.0.0:9090
secret: s3cret
dns:
  enable: true
  listen: 0.0.0.0:53
  nameserver: [223.5.5.5]
  listen-routing-mark: 1
  enhanced-mode: fake-ip
proxies:
  - {type: ss, name: " HK 01 ", server: hk.example.net, port: 8388, cipher: aes-128-gcm, password: p}
  - {type: ssr, name: legacy, server: old.example.net, port: 1}
  - {type: vmess, name: JP, server: jp.example.net, port: 443, uuid: u, ws-opts: {path: /ws, headers: {Host: h}}}
proxy-groups:
  - {name: Proxy, type: select, proxies: [Auto, HK 01, legacy, DIRECT]}
  - {type: url-test, name: Auto, proxies: [JP, HK 01], url: "https://example.com/generate_204", interval: 300}
rule-providers:
  ads: {url: "https://example.com/ads.yaml", type: http, behavior: domain}
rules:
  - RULE-SET,ads,REJECT
  - MATCH,Proxy
)");
    // Each removal moves the then last key into the hole: port (rules), socks-port
    // (rule-providers), external-controller (proxy-groups), secret (proxies), allow-lan (dns).
    EXPECT_EQ(keys_of(root), (std::vector<std::string>{"rules", "rule-providers", "dns", "mode", "log-level",
                                                        "proxy-groups", "proxies"}));
    const Node& proxies = *root.plain_get("proxies");
    ASSERT_EQ(proxies.size(), 2u);  // the ssr proxy is not committed
    // The keys of a proxy come out in alphabetical order, and the "ws-opts" mapping nested in the
    // second proxy is sorted as well.
    EXPECT_EQ(keys_of(proxies.items()[0]),
              (std::vector<std::string>{"cipher", "name", "password", "port", "server", "type"}));
    EXPECT_EQ(*proxies.items()[0].text_field("name"), "HK 01");
    EXPECT_EQ(keys_of(*proxies.items()[1].plain_get("ws-opts")), (std::vector<std::string>{"headers", "path"}));

    // "legacy" is gone because its ssr proxy was dropped. "HK 01" is found although the proxy was
    // written with blanks around its name, since that name is trimmed.
    EXPECT_EQ(texts_of(*group_named(root, "Proxy").plain_get("proxies")),
              (std::vector<std::string>{"Auto", "HK 01", "DIRECT"}));
    EXPECT_EQ(keys_of(group_named(root, "Auto")), (std::vector<std::string>{"interval", "name", "proxies", "type", "url"}));
    // The order comes from removals, not from sorting: taking out "listen" moves "enhanced-mode"
    // into its place, and "listen-routing-mark" is then last and simply drops off.
    EXPECT_EQ(keys_of(*root.plain_get("dns")), (std::vector<std::string>{"enable", "enhanced-mode", "nameserver"}));
    EXPECT_EQ(texts_of(*root.plain_get("rules")), (std::vector<std::string>{"RULE-SET,ads,REJECT", "MATCH,Proxy"}));
    EXPECT_EQ(keys_of(*root.plain_get("rule-providers")->plain_get("ads")),
              (std::vector<std::string>{"behavior", "type", "url"}));
}

TEST(BuildProfile, RootKeysFollowTheRemovalOrder) {
    const Node root = build_ok("port: 1\nmode: rule\nproxies: [{name: a, type: ss}]\nproxy-groups: [{name: g, type: select, proxies: [a]}]\nrules: []\n");
    // Removing "port" leaves a gap at the front, which the last key, "rules", fills; the others
    // stay where they were.
    EXPECT_EQ(keys_of(root), (std::vector<std::string>{"rules", "mode", "proxies", "proxy-groups"}));
    EXPECT_TRUE(root.plain_get("rules")->empty());  // an empty list stays empty
}

// Trimming changes only the value: the keys are sorted as usual, and "name" comes first here
// because it is alphabetically first.
TEST(BuildProfile, ProxyKeysAreSortedWithTheNameTrimmedInPlace) {
    const Node root = build_ok("proxies: [{type: ss, name: '  a  ', server: s, port: 1}]\n");
    const Node& proxy = root.plain_get("proxies")->items()[0];
    EXPECT_EQ(keys_of(proxy), (std::vector<std::string>{"name", "port", "server", "type"}));
    EXPECT_EQ(*proxy.text_field("name"), "a");
}

TEST(BuildProfile, DefaultGroupAndRule) {
    struct Case {
        std::string_view text;
        std::string group;
        std::vector<std::string> members;
        std::vector<std::string> rules;
    };
    // In the first row the ssr proxy is left out and the members are sorted, so b, a becomes a, b.
    // In the second a proxy already has the default name, so a suffix is added. In the third the
    // suffixed name is taken too, by a proxy that is itself dropped, so the suffix is added twice.
    // Null groups count as absent, but null rules do not bring in the default MATCH rule.
    const Case cases[] = {
        {"proxies: [{name: b, type: ss}, {name: a, type: trojan}, {name: x, type: ssr}]\n", "Halvera", {"a", "b"},
         {"MATCH,Halvera"}},
        {"proxies: [{name: Halvera, type: ss}]\n", "Halvera · 自动选择", {"Halvera"}, {"MATCH,Halvera · 自动选择"}},
        {"proxies: [{name: Halvera, type: ss}, {name: 'Halvera · 自动选择', type: ssr}]\nrules: ['MATCH,DIRECT']\n",
         "Halvera · 自动选择 · 自动选择", {"Halvera"}, {"MATCH,DIRECT"}},
        {"proxies: [{name: a, type: ss}]\nproxy-groups: ~\nrules: ~\n", "Halvera", {"a"}, {}},
    };
    for (const Case& c : cases) {
        const Node root = build_ok(c.text);
        const Node& groups = *root.plain_get("proxy-groups");
        ASSERT_EQ(groups.size(), 1u) << c.text;
        // The added group has its keys in this order, not sorted like the groups of a profile.
        EXPECT_EQ(keys_of(groups.items()[0]), (std::vector<std::string>{"name", "type", "proxies"}));
        EXPECT_EQ(*groups.items()[0].text_field("name"), c.group);
        EXPECT_EQ(*groups.items()[0].text_field("type"), "select");
        EXPECT_EQ(texts_of(*groups.items()[0].plain_get("proxies")), c.members);
        EXPECT_EQ(texts_of(*root.plain_get("rules")), c.rules) << c.text;
    }
    // With groups and no rules, the first group takes everything.
    const Node root = build_ok("proxies: [{name: a, type: ss}]\nproxy-groups: [{name: First, type: select, proxies: [a]}, {name: Second, type: select, proxies: [First]}]\n");
    // The default rule points to the first group in file order, even though the second one
    // contains it.
    EXPECT_EQ(texts_of(*root.plain_get("rules")), (std::vector<std::string>{"MATCH,First"}));
}

TEST(BuildProfile, ProviderGroups) {
    const std::string proxies = "proxies: [{name: a, type: ss}]\n";
    const std::string providers = "proxy-providers: {p: {type: http, url: 'https://example.com/p'}}\n";
    struct Case {
        std::string group;
        bool with_providers;
        bool ok;
    };
    // A filled "use" is refused even without providers, while an empty or null one is ignored. The
    // flags include-all and include-all-providers are refused only when the profile has providers.
    // The flag include-all-proxies is accepted either way and also spares a group without members
    // from being reported as empty.
    const Case cases[] = {
        {"{name: g, type: select, use: [p]}", false, false},
        {"{name: g, type: select, use: p}", false, false},
        {"{name: g, type: select, use: [], proxies: [a]}", true, true},
        {"{name: g, type: select, use: ~, proxies: [a]}", true, true},
        {"{name: g, type: select, include-all: true}", false, true},
        {"{name: g, type: select, include-all: true}", true, false},
        {"{name: g, type: select, include-all-providers: true, proxies: [a]}", true, false},
        {"{name: g, type: select, include-all-providers: true, proxies: [a]}", false, true},
        {"{name: g, type: select, include-all-proxies: true}", true, true},
        {"{name: g, type: select, include-all-proxies: true}", false, true},
        {"{name: g, type: select, include-all: false}", false, false},  // empty, see EmptyGroup
    };
    for (const Case& c : cases) {
        const std::string text = proxies + (c.with_providers ? providers : "") + "proxy-groups: [" + c.group + "]\n";
        auto built = build(text);
        EXPECT_EQ(built.has_value(), c.ok) << text;
        if (!built && c.ok == false) {
            // The expected kind is read from the group's own text: only the row with "include-all:
            // false" fails for having no members.
            const Kind expected = c.group.find("include-all: false") != std::string::npos ? Kind::EmptyGroup
                                                                                         : Kind::ProviderGroup;
            EXPECT_EQ(built.error().kind, expected) << text;
            EXPECT_EQ(built.error().name, "g");
        }
    }
    // An empty providers mapping or a null one does not count as providers.
    EXPECT_TRUE(build(proxies + "proxy-providers: {}\nproxy-groups: [{name: g, type: select, include-all: true}]\n"));
    EXPECT_TRUE(build(proxies + "proxy-providers: ~\nproxy-groups: [{name: g, type: select, include-all: true}]\n"));
    // A list in place of the providers mapping is not treated like an empty or null one, so the
    // build fails.
    EXPECT_FALSE(build(proxies + "proxy-providers: [x]\nproxy-groups: [{name: g, type: select, include-all: true}]\n"));
}

TEST(BuildProfile, FailuresInStepOrder) {
    // The name and member default to empty, which is also what an error must hold when it concerns
    // no particular entry.
    struct Case {
        std::string_view text;
        Kind kind;
        std::string_view name = "";
        std::string_view member = "";
    };
    // Names are compared after trimming, so "a" and " a" clash. DIRECT and GLOBAL are reserved,
    // and a dropped ssr proxy still occupies its name. A member, in contrast, is looked up as
    // written: " a " is unknown once the proxy has become "a". A member naming a dropped proxy is
    // removed without complaint, so [old] ends as an empty group. Cycles include a group that
    // lists itself.
    const Case cases[] = {
        {"proxies: [{name: a, type: ss}, {name: ' a', type: ss}]\n", Kind::DuplicateName, "a"},
        {"proxies: [{name: DIRECT, type: ss}]\n", Kind::DuplicateName, "DIRECT"},
        {"proxies: [{name: GLOBAL, type: ss}]\n", Kind::DuplicateName, "GLOBAL"},
        {"proxies: [{name: a, type: ssr}, {name: a, type: ss}]\n", Kind::DuplicateName, "a"},
        {"proxies: [{name: a, type: ssr}, {name: b, type: socks}]\n", Kind::NoSupportedProxies},
        {"proxies: [{name: a, type: ss}]\nproxy-groups: [{name: a, type: select, proxies: [DIRECT]}]\n",
         Kind::DuplicateName, "a"},
        {"proxies: [{name: a, type: ss}]\nproxy-groups: [{name: GLOBAL, type: select, proxies: [a]}]\n",
         Kind::DuplicateName, "GLOBAL"},
        {"proxies: [{name: a, type: ss}]\nproxy-groups: [{name: g, type: select, proxies: [a]}, {name: ' g', type: "
         "select, proxies: [a]}]\n",
         Kind::DuplicateName, "g"},
        {"proxies: [{name: ' a ', type: ss}]\nproxy-groups: [{name: g, type: select, proxies: [' a ']}]\n",
         Kind::UnknownMember, "g", " a "},
        {"proxies: [{name: a, type: ss}]\nproxy-groups: [{name: g, type: select, proxies: [a, GLOBAL]}]\n",
         Kind::UnknownMember, "g", "GLOBAL"},
        {"proxies: [{name: a, type: ss}, {name: old, type: ssr}]\nproxy-groups: [{name: g, type: select, proxies: "
         "[old]}]\n",
         Kind::EmptyGroup, "g"},
        {"proxies: [{name: a, type: ss}]\nproxy-groups: [{name: A, type: select, proxies: [B]}, {name: B, type: "
         "select, proxies: [A]}]\n",
         Kind::GroupCycle},
        {"proxies: [{name: a, type: ss}]\nproxy-groups: [{name: A, type: select, proxies: [a, A]}]\n", Kind::GroupCycle},
        {"proxies: [{name: a, type: ss}]\ndns: '1.1.1.1'\n", Kind::SectionNotMapping},
        {"proxies: [{name: a, type: ss}]\nhosts: [x]\n", Kind::SectionNotMapping},
    };
    for (const Case& c : cases) {
        auto built = build(c.text);
        // Ends the test on an unexpected success, as the checks below read error().
        ASSERT_FALSE(built.has_value()) << c.text;
        EXPECT_EQ(built.error().kind, c.kind) << c.text << " -> " << built.error().describe();
        EXPECT_EQ(built.error().name, c.name) << c.text;
        EXPECT_EQ(built.error().member, c.member) << c.text;
    }
}

TEST(BuildProfile, UnrecognisedProxiesVanishFromGroups) {
    // Both mentions of "old" leave group g. Group h is left with no members but is kept, because
    // include-all-proxies still gives it proxies. The chain group shows that the built-in names
    // REJECT-DROP, PASS and COMPATIBLE need no definition.
    const Node root = build_ok(
        "proxies: [{name: a, type: ss}, {name: old, type: ssr}]\n"
        "proxy-groups:\n"
        "  - {name: g, type: select, proxies: [old, a, old]}\n"
        "  - {name: h, type: select, proxies: [old], include-all-proxies: true}\n"
        "  - {name: chain, type: select, proxies: [g, h, REJECT-DROP, PASS, COMPATIBLE]}\n");
    EXPECT_EQ(texts_of(*group_named(root, "g").plain_get("proxies")), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(group_named(root, "h").plain_get("proxies")->empty());
    EXPECT_EQ(texts_of(*group_named(root, "chain").plain_get("proxies")),
              (std::vector<std::string>{"g", "h", "REJECT-DROP", "PASS", "COMPATIBLE"}));
}

TEST(BuildProfile, SectionsLoseTagsAndListenersAndOtherKeysPassThrough) {
    const Node root = build_ok(
        "hosts: !h {a.example: 1.2.3.4}\n"
        "dns: !d {listen-routing-mark: 5, enable: true, listen: ':53', ipv6: false}\n"
        "proxy-providers: {}\n"
        "sniffer: {enable: true}\n"
        "proxies: [{name: a, type: ss}]\n");
    // Both sections are tagged in the input and must come out as plain mappings with their
    // contents kept.
    EXPECT_FALSE(root.get("hosts")->is_tagged());
    EXPECT_FALSE(root.get("dns")->is_tagged());
    // Removing "listen" moved "ipv6" into its place before the mark went.
    EXPECT_EQ(keys_of(*root.get("dns")), (std::vector<std::string>{"ipv6", "enable"}));
    // The groups and rules missing from the input are appended at the end, and no root key was
    // removed, so the rest keeps its order. The empty providers mapping is kept too.
    EXPECT_EQ(keys_of(root), (std::vector<std::string>{"hosts", "dns", "proxy-providers", "sniffer", "proxies",
                                                        "proxy-groups", "rules"}));
}

TEST(BuildProfile, ParsedProxiesAreTheCommittedOnes) {
    // The first type has blanks and capitals and the second is the short form "hy2"; both must
    // still be recognised after being written and read again.
    auto built = build("proxies: [{name: ' n1 ', type: ' VMESS ', server: s, port: 1}, {name: n2, type: hy2}]\n");
    ASSERT_TRUE(built.has_value());
    // A different default name has no effect here, because the committed profile already contains
    // a group.
    auto again = parse_profile(*built, std::nullopt, "quendara");
    ASSERT_TRUE(again.has_value());
    ASSERT_EQ(again->proxies.size(), 2u);
    EXPECT_EQ(again->proxies[0].name, "n1");
    EXPECT_EQ(again->proxies[1].protocol.kind, ProxyProtocol::Kind::Hysteria2);
    // Committing a committed profile again settles after one pass (the default
    // group's keys get sorted like any other group's).
    auto second = build_profile(*again);
    ASSERT_TRUE(second.has_value()) << second.error().describe();
    auto third = build_profile(*parse_profile(*second, std::nullopt, "quendara"));
    ASSERT_TRUE(third.has_value());
    // The second and third results are compared, not the first and second: the added group starts
    // as name, type, proxies and becomes name, proxies, type in the next pass.
    EXPECT_EQ(*third, *second);
}

}  // namespace
}  // namespace corvent::profile
