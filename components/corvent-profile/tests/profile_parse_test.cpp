/*
 * Parses small YAML profiles and checks what comes out: names, protocol kinds, groups, rules and
 * the partner, or an error with its kind and place. Two tables first cover the protocol words on
 * their own, in both directions, since parsed proxies carry the same ProxyProtocol values. Tests
 * that expect acceptance can go through parse_ok, which supplies a fallback display name; those
 * that need the error call parse_profile directly. The table loops print the input with a failure,
 * so a new case is usually one more row.
 */
#include <gtest/gtest.h>

#include <set>

#include "corvent/profile/profile.hpp"

namespace corvent::profile {
namespace {

using Kind = ProfileError::Kind;

// Parses text that the caller expects to be accepted. A refusal is recorded, yet the test goes on
// with an empty ParsedProfile, so a caller should assert the size of proxies or groups before
// indexing into them.
ParsedProfile parse_ok(std::string_view text, std::optional<std::string_view> hint = std::nullopt) {
    auto parsed = parse_profile(text, hint, "Halvera");
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().describe());
    return parsed ? std::move(*parsed) : ParsedProfile{};
}

TEST(ParseProxyProtocol, RecognisesTheProtocolWords) {
    using P = ProxyProtocol::Kind;
    struct Case {
        std::string_view type;
        P kind;
        // The word kept for an unrecognised type, trimmed and in lower case: " SSR " gives "ssr".
        // It stays empty for a known kind. Note that "socks" is not an alias of "socks5".
        std::string_view other;
    };
    const Case cases[] = {
        {"ss", P::Shadowsocks, ""},  {" VMESS ", P::Vmess, ""},      {"vless", P::Vless, ""},
        {"Trojan", P::Trojan, ""},   {"hysteria", P::Hysteria, ""},  {"hy2", P::Hysteria2, ""},
        {"hysteria2", P::Hysteria2, ""}, {"tuic", P::Tuic, ""},      {"anytls", P::AnyTls, ""},
        {"hy3", P::Hy3, ""},         {"fless", P::Fless, ""},        {"fraw", P::Fraw, ""},
        {"ssh", P::Ssh, ""},         {"WireGuard", P::WireGuard, ""}, {"socks5", P::Socks5, ""},
        {"\tHTTP ", P::Http, ""},    {" SSR ", P::Other, "ssr"},     {"socks", P::Other, "socks"},
        {"direct", P::Other, "direct"},
    };
    for (const Case& c : cases) {
        const ProxyProtocol protocol = parse_proxy_protocol(c.type);
        EXPECT_EQ(protocol.kind, c.kind) << c.type;
        EXPECT_EQ(protocol.other, c.other) << c.type;
    }
}

// Going from kind back to word collapses aliases: hy2 is read as Hysteria2 and comes back as
// hysteria2. Kind Other yields nullopt, even where the text was kept, as with ssr.
TEST(ProtocolWord, NamesEachKnownProtocolOnceInItsCanonicalForm) {
    struct Case {
        std::string_view written;
        std::optional<std::string_view> word;
    };
    const Case cases[] = {
        {"ss", "ss"},           {" VMESS ", "vmess"},     {"vless", "vless"},       {"Trojan", "trojan"},
        {"hysteria", "hysteria"}, {"hy2", "hysteria2"},   {"HY2", "hysteria2"},     {"hysteria2", "hysteria2"},
        {"tuic", "tuic"},       {"anytls", "anytls"},     {"hy3", "hy3"},           {"fless", "fless"},
        {"fraw", "fraw"},       {"ssh", "ssh"},           {"WireGuard", "wireguard"}, {"socks5", "socks5"},
        {"http", "http"},       {"ssr", std::nullopt},    {"socks", std::nullopt},  {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(protocol_word(parse_proxy_protocol(c.written)), c.word) << c.written;

    // Every known protocol has a word of its own that reads back as the same protocol.
    std::set<std::string_view> words;
    // The walk casts integers to Kind, so the enumerators must run from 0 without gaps and Other
    // must come last. A kind added before Other is then covered here without a new row.
    for (int kind = 0; kind < static_cast<int>(ProxyProtocol::Kind::Other); ++kind) {
        const ProxyProtocol protocol{static_cast<ProxyProtocol::Kind>(kind), {}};
        const auto word = protocol_word(protocol);
        ASSERT_TRUE(word.has_value()) << kind;
        EXPECT_EQ(parse_proxy_protocol(*word), protocol) << *word;
        words.insert(*word);
    }
    // The set drops duplicates, so the sizes agree only when no two kinds share a word.
    EXPECT_EQ(words.size(), static_cast<std::size_t>(ProxyProtocol::Kind::Other));
}

// Unlike protocol words, policy names are compared without folding case. GLOBAL is reserved but is
// not a builtin policy.
TEST(PolicyNames, BuiltinAndReservedAreExactCase) {
    EXPECT_TRUE(is_builtin_policy("REJECT-DROP"));
    EXPECT_FALSE(is_builtin_policy("GLOBAL"));
    EXPECT_FALSE(is_builtin_policy("direct"));
    EXPECT_TRUE(is_reserved_name("GLOBAL"));
    EXPECT_TRUE(is_reserved_name("COMPATIBLE"));
    EXPECT_FALSE(is_reserved_name("Global"));
}

TEST(ParseProfile, ReadsEntriesInSubscriptionOrder) {
    const ParsedProfile p = parse_ok(R"(name: "  My Sub  "
proxies:
  - {name: " b ", type: " VMess ", server: s, port: 1}
  - {name: a, type: ssr, server: s, port: 2}
proxy-groups:
  - {name: " G ", type: " select ", proxies: [" b ", DIRECT]}
  - {name: H, type: url-test}
  - {name: I, type: select, proxies: ~}
rules: [MATCH,G, !tagged 'DOMAIN,x,G']
rule-providers: !keep {r: {url: u}}
)");
    EXPECT_EQ(p.display_name, "  My Sub  ");
    ASSERT_EQ(p.proxies.size(), 2u);
    EXPECT_EQ(p.proxies[0].name, "b");
    // Trimming applies to the name field only; the mapping still holds the text as written.
    EXPECT_EQ(*p.proxies[0].mapping.text_field("name"), " b ");
    EXPECT_EQ(p.proxies[0].protocol.kind, ProxyProtocol::Kind::Vmess);
    EXPECT_EQ(p.proxies[1].protocol, (ProxyProtocol{ProxyProtocol::Kind::Other, "ssr"}));
    ASSERT_EQ(p.groups.size(), 3u);
    EXPECT_EQ(p.groups[0].name, "G");
    EXPECT_EQ(p.groups[0].group_type, "select");
    // Members are not trimmed: the group keeps " b " although the proxy's own name is now "b".
    // Code that matches members to proxies has to allow for this.
    EXPECT_EQ(p.groups[0].members, (std::vector<std::string>{" b ", "DIRECT"}));
    EXPECT_TRUE(p.groups[1].members.empty());
    EXPECT_TRUE(p.groups[2].members.empty());
    // The flow list splits at unquoted commas, so MATCH,G makes two entries. The quoted rule is
    // the third and keeps its commas.
    EXPECT_EQ(p.rules.size(), 3u);
    EXPECT_TRUE(p.rules[2].is_tagged());
    ASSERT_TRUE(p.rule_providers.has_value());
    EXPECT_TRUE(p.rule_providers->is_tagged());
    EXPECT_TRUE(p.root.contains("proxy-groups"));
    EXPECT_FALSE(p.partner.has_value());
}

// A usable display name is text that is not blank. A missing name, three spaces, the number 42 and
// a list all give the fallback passed by parse_ok.
TEST(ParseProfile, DisplayNameFallsBackWhenBlankOrNotText) {
    for (std::string_view name_line : {"", "name: '   '\n", "name: 42\n", "name: [x]\n"}) {
        const std::string text = std::string(name_line) + "proxies: [{name: a, type: ss}]\n";
        EXPECT_EQ(parse_ok(text).display_name, "Halvera") << name_line;
    }
}

// Rules of the wrong shape count as no rules and do not refuse the profile, whereas a mapping
// under proxy-groups is an error.
TEST(ParseProfile, RulesAreEmptyUnlessAList) {
    for (std::string_view rules : {"", "rules: ~\n", "rules: MATCH,DIRECT\n", "rules: {a: b}\n", "rules: []\n"}) {
        const std::string text = "proxies: [{name: a, type: ss}]\n" + std::string(rules);
        EXPECT_TRUE(parse_ok(text).rules.empty()) << rules;
    }
    // A key with a null value still counts as present; only a missing key leaves the optional
    // empty.
    EXPECT_TRUE(parse_ok("proxies: [{name: a, type: ss}]\nrule-providers: ~\n").rule_providers.has_value());
    EXPECT_FALSE(parse_ok("proxies: [{name: a, type: ss}]\n").rule_providers.has_value());
}

TEST(ParseProfile, PartnerComesFromTheHint) {
    struct Case {
        std::optional<std::string_view> hint;
        std::optional<std::string> partner;
    };
    const Case cases[] = {
        {" partner://acme \n", "acme"},
        {"partner://  shop 7 ", "shop 7"},
        {"partner://", std::nullopt},
        {"partner://   ", std::nullopt},
        {"partner:/acme", std::nullopt},
        {"Partner://acme", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_ok("proxies: [{name: a, type: ss}]\n", c.hint).partner, c.partner)
            << (c.hint ? *c.hint : "none");
    }
}

TEST(ParseProfile, FailuresCarryKindAndPlace) {
    struct Case {
        std::string_view text;
        Kind kind;
        // Zero-based position of the offending proxy or group in its list; 0 also stands for
        // errors about the whole document.
        std::size_t index = 0;
        std::string_view field = "";
    };
    // A name that is blank or not text counts as missing, so the proxy with name 5 is reported as
    // field "name" at index 1, the one before it being fine. A group is refused for a blank type,
    // for proxies that are not a list, or for a single member that is empty or not text.
    const Case cases[] = {
        {"", Kind::RootNotMapping},
        {"- a\n- b\n", Kind::RootNotMapping},
        {"just text", Kind::RootNotMapping},
        {"a: [1\n", Kind::Yaml},
        {"name: x\n", Kind::NoProxies},
        {"proxies: []\n", Kind::NoProxies},
        {"proxies: {a: {name: a, type: ss}}\n", Kind::NoProxies},
        {"proxies: [{name: a, type: ss}, text]\n", Kind::ProxyNotMapping, 1},
        {"proxies: [{name: '  ', type: ss}]\n", Kind::MissingField, 0, "name"},
        {"proxies: [{name: a, type: ss}, {name: 5, type: ss}]\n", Kind::MissingField, 1, "name"},
        {"proxies: [{name: a}]\n", Kind::MissingField, 0, "type"},
        {"proxies: [{name: a, type: ss}]\nproxy-groups: {g: 1}\n", Kind::GroupsNotList},
        {"proxies: [{name: a, type: ss}]\nproxy-groups: [{name: g, type: select}, 5]\n", Kind::InvalidGroup, 1},
        {"proxies: [{name: a, type: ss}]\nproxy-groups: [{name: g, type: ' '}]\n", Kind::InvalidGroup, 0},
        {"proxies: [{name: a, type: ss}]\nproxy-groups: [{name: g, type: select, proxies: a}]\n", Kind::InvalidGroup, 0},
        {"proxies: [{name: a, type: ss}]\nproxy-groups: [{name: g, type: select, proxies: [a, '']}]\n",
         Kind::InvalidGroup, 0},
        {"proxies: [{name: a, type: ss}]\nproxy-groups: [{name: g, type: select, proxies: [a, 1]}]\n",
         Kind::InvalidGroup, 0},
    };
    for (const Case& c : cases) {
        auto parsed = parse_profile(c.text, std::nullopt, "quendara");
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error().kind, c.kind) << c.text << " -> " << parsed.error().describe();
        EXPECT_EQ(parsed.error().index, c.index) << c.text;
        EXPECT_EQ(parsed.error().field, c.field) << c.text;
    }
}

// What the reader decides about the markers around a document, as
// subscriptions sometimes carry them: a leading byte-order mark is skipped
// (the first key is "proxies", not the mark and "proxies"); "---" before the
// content and "..." after it are the one document's own markers; a trailing
// "---" opens a second, empty document and the profile is refused like any
// text of several documents. The mark counts as the first column of its
// line, so a "---" right after it is no marker and the text is refused.
TEST(ParseProfile, ByteOrderMarkAndDocumentMarkers) {
    const std::string body = "proxies: [{name: 🇭🇰 香港 01, type: ss}]\n";
    // The text is an owning string because the rows are joined at run time and a view would
    // dangle. In the last row the mark and the dashes can share a literal, as a hex escape ends at
    // the first character that is not a hex digit.
    const struct {
        std::string text;
        std::string_view refusal;  // empty: accepted
    } cases[] = {
        {"\xEF\xBB\xBF" + body, ""},
        {"---\n" + body, ""},
        {body + "...\n", ""},
        {"\xEF\xBB\xBF" + body + "...\n", ""},
        {body + "---\n", "single YAML document"},
        {"\xEF\xBB\xBF" + body + "---\n", "single YAML document"},
        {"\xEF\xBB\xBF---\n" + body, "mapping values are not allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_profile(c.text, std::nullopt, "quendara");
        if (!c.refusal.empty()) {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error().kind, Kind::Yaml);
            EXPECT_NE(parsed.error().describe().find(c.refusal), std::string::npos) << parsed.error().describe();
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << parsed.error().describe();
        EXPECT_TRUE(parsed->root.contains("proxies"));
        ASSERT_EQ(parsed->proxies.size(), 1u);
        EXPECT_EQ(parsed->proxies[0].name, "🇭🇰 香港 01");
    }
}

TEST(ProxyFeatureTags, ReadsFlagsThroughTags) {
    struct Case {
        std::string_view proxy;
        std::vector<std::string> tags;
    };
    // A flag counts only as a boolean true, read through a tag if it has one; a quoted 'true' or
    // the number 1 does not count. smux must be a mapping with enabled inside. The second row sets
    // both packet-encoding and xudp, yet XUDP is listed once.
    const Case cases[] = {
        {"{udp: true, xudp: true, smux: {enabled: true}, tfo: true}", {"UDP", "XUDP", "SMUX", "TFO"}},
        {"{udp: !flag true, packet-encoding: XUDP, xudp: true}", {"UDP", "XUDP"}},
        {"{udp: 'true', tfo: 1, smux: {enabled: 'true'}}", {}},
        {"{smux: true, packet-encoding: packetaddr}", {}},
    };
    for (const Case& c : cases) {
        // Every case gets the required fields on top of its flags.
        std::string full = std::string(c.proxy);
        // Position 1 is just after the opening brace: "{smux: true}" becomes "{name: a, type: ss,
        // smux: true}". Rows must therefore start with a brace.
        full.insert(1, "name: a, type: ss, ");
        auto with_fields = parse_profile("proxies:\n  - " + full + "\n", std::nullopt, "q");
        ASSERT_TRUE(with_fields.has_value()) << full;
        EXPECT_EQ(proxy_feature_tags(with_fields->proxies[0]), c.tags) << c.proxy;
    }
}

}  // namespace
}  // namespace corvent::profile
