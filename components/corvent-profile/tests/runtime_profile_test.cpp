/*
 * Checks how rewrite_runtime_profile turns settings and profile text into runtime text: listeners
 * pinned to loopback, missing defaults added, CDN addresses moved, and the tun and dns sections
 * fitted to the connection mode. rewrite_ok rewrites the text and reads the result back as a Node,
 * so its callers compare keys and values rather than layout. Tests that need the error or the
 * exact text call the rewriter directly. Inputs are joined from kProxies and other top-level
 * sections, so a piece has to end its line before the next one begins.
 */
#include <gtest/gtest.h>

#include "corvent/profile/runtime_profile.hpp"
#include "corvent/profile/yaml_io.hpp"
#include "node_views.hpp"

namespace corvent::profile {
namespace {

using test::keys_of;
using test::texts_of;

// Only the mode varies. Port 17890 must turn up as mixed-port and 19090 in external-controller.
RuntimeProfileSettings settings(ConnectionMode mode) { return {"0b6f9d6e-secret", 17890, 19090, mode}; }

// Also proves that the output is itself readable YAML. A failure is recorded and an empty Node
// returned. With the default mode, a test that is not about TUN needs no dns section.
Node rewrite_ok(std::string_view text, ConnectionMode mode = ConnectionMode::SystemProxy) {
    auto out = rewrite_runtime_profile(settings(mode), text);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message);
    if (!out) return Node{};
    auto node = read_document(*out);
    EXPECT_TRUE(node.has_value());
    return node ? std::move(*node) : Node{};
}

// One proxy and a group that refers to it, closed by a newline so that another section can follow
// directly.
constexpr std::string_view kProxies = "proxies: [{name: a, type: ss}]\nproxy-groups: [{name: g, type: select, proxies: [a]}]\n";

TEST(RewriteRuntimeProfile, PinsListenersAtTheirPositions) {
    const Node root = rewrite_ok(std::string("allow-lan: true\nexternal-controller: 0.0.0.0:9090\nmode: global\n") +
                                 std::string(kProxies) + "bind-address: '*'\nrules: []\n");
    // Keys the profile already has are overwritten where they stand. The missing ones are
    // appended, here mixed-port, secret and unified-delay.
    EXPECT_EQ(keys_of(root), (std::vector<std::string>{"allow-lan", "external-controller", "mode", "proxies",
                                                        "proxy-groups", "bind-address", "rules", "mixed-port",
                                                        "secret", "unified-delay"}));
    EXPECT_EQ(root.get("allow-lan")->as_bool(), false);
    EXPECT_EQ(*root.text_field("external-controller"), "127.0.0.1:19090");
    EXPECT_EQ(*root.text_field("bind-address"), "127.0.0.1");
    // The mode is the profile's own choice and is kept, unlike the listener settings around it.
    EXPECT_EQ(*root.text_field("mode"), "global");
    // The port must be written as a number, not as quoted text with the same digits.
    EXPECT_EQ(root.get("mixed-port")->kind(), NodeKind::Number);
    EXPECT_EQ(root.get("mixed-port")->scalar_text(), "17890");
    EXPECT_EQ(*root.text_field("secret"), "0b6f9d6e-secret");
    EXPECT_EQ(root.get("unified-delay")->as_bool(), true);
    // An empty list counts as rules being present, so no LAN rules are added to it.
    EXPECT_TRUE(root.plain_get("rules")->empty());
}

TEST(RewriteRuntimeProfile, AddsModeAndLanRulesOnlyWhenMissing) {
    const Node root = rewrite_ok(kProxies);
    EXPECT_EQ(*root.text_field("mode"), "rule");
    // Without a rules key, local names and the loopback, link-local and private ranges go to
    // DIRECT. The no-resolve option keeps a domain from being looked up merely to test it against
    // an address range.
    EXPECT_EQ(texts_of(*root.plain_get("rules")),
              (std::vector<std::string>{"DOMAIN-SUFFIX,local,DIRECT", "IP-CIDR,127.0.0.0/8,DIRECT,no-resolve",
                                        "IP-CIDR,169.254.0.0/16,DIRECT,no-resolve", "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve",
                                        "IP-CIDR,172.16.0.0/12,DIRECT,no-resolve",
                                        "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve", "IP-CIDR6,::1/128,DIRECT,no-resolve",
                                        "IP-CIDR6,fe80::/10,DIRECT,no-resolve"}));
    EXPECT_EQ(keys_of(root).back(), "rules");
    // One rule of its own is enough for the profile to keep its list as it is; the LAN rules are
    // not put in front.
    const Node with_rules = rewrite_ok(std::string(kProxies) + "rules: ['MATCH,g']\n");
    EXPECT_EQ(texts_of(*with_rules.plain_get("rules")), (std::vector<std::string>{"MATCH,g"}));
}

TEST(RewriteRuntimeProfile, MovesCdnRuleProvidersToTheAlternateHost) {
    const Node root = rewrite_ok(std::string(kProxies) + R"(rule-providers:
  cdn: {type: http, url: "https://cdn.jsdelivr.net/gh/owner/repo@release/direct.txt"}
  tagged: {type: http, url: !u "https://cdn.jsdelivr.net/x"}
  plain-http: {type: http, url: "http://cdn.jsdelivr.net/gh/x"}
  other-host: {type: http, url: "https://cdn.jsdelivr.net.example.com/x"}
  capitals: {type: http, url: "https://CDN.jsdelivr.net/x"}
  no-slash: {type: http, url: "https://cdn.jsdelivr.net"}
  number-url: {type: http, url: 5}
  not-a-mapping: text
)");
    const Node& providers = *root.plain_get("rule-providers");
    EXPECT_EQ(*providers.plain_get("cdn")->text_field("url"), "https://fastly.jsdelivr.net/gh/owner/repo@release/direct.txt");
    // The address is recognised through its tag, but the replacement is a plain string, so the tag
    // is gone.
    EXPECT_FALSE(providers.plain_get("tagged")->get("url")->is_tagged());
    EXPECT_EQ(*providers.plain_get("tagged")->text_field("url"), "https://fastly.jsdelivr.net/x");
    EXPECT_EQ(*providers.plain_get("plain-http")->text_field("url"), "http://cdn.jsdelivr.net/gh/x");
    EXPECT_EQ(*providers.plain_get("other-host")->text_field("url"), "https://cdn.jsdelivr.net.example.com/x");
    EXPECT_EQ(*providers.plain_get("capitals")->text_field("url"), "https://CDN.jsdelivr.net/x");
    EXPECT_EQ(*providers.plain_get("no-slash")->text_field("url"), "https://cdn.jsdelivr.net");
}

TEST(RewriteRuntimeProfile, TunDnsRequirement) {
    struct Case {
        std::string_view dns;
        bool ok;
    };
    const Case cases[] = {
        {"", false},
        {"dns: ~\n", false},
        {"dns: [a]\n", false},
        {"dns: {nameserver: [1.1.1.1]}\n", false},
        {"dns: {enable: 'true', nameserver: [1.1.1.1]}\n", false},
        {"dns: {enable: !x true, nameserver: [1.1.1.1]}\n", false},
        // "!!bool" names the type a plain true has already; it is still the
        // boolean true as written. "!!str true" is text.
        {"dns: {enable: !!bool true, nameserver: [1.1.1.1]}\n", true},
        {"dns: {enable: !!bool false, nameserver: [1.1.1.1]}\n", false},
        {"dns: {enable: !!str true, nameserver: [1.1.1.1]}\n", false},
        {"dns: {enable: false, nameserver: [1.1.1.1]}\n", false},
        {"dns: {enable: true, nameserver: [1.1.1.1]}\n", true},
        {"dns: {enable: true, nameserver: ['  ', 1.1.1.1]}\n", true},
        {"dns: {enable: true, nameserver: ['  ']}\n", false},
        {"dns: {enable: true, nameserver: 1.1.1.1}\n", false},
        {"dns: {enable: true, nameserver: [], nameserver-policy: {'+.lan': 1.1.1.1}}\n", false},
        {"dns: {enable: true, nameserver-policy: {'+.lan': 1.1.1.1}}\n", true},
        {"dns: {enable: true, nameserver-policy: {'+.lan': [' ', 8.8.8.8]}}\n", true},
        {"dns: {enable: true, nameserver-policy: {'+.lan': '', x: []}}\n", false},
        {"dns: {enable: true, nameserver-policy: {}}\n", false},
        {"dns: {enable: true}\n", false},
        {"dns: {enable: true, default-nameserver: [223.5.5.5]}\n", true},
        {"dns: {enable: true, default-nameserver: ['']}\n", false},
        {"dns: !d {enable: true, nameserver: [1.1.1.1]}\n", true},
    };
    for (const Case& c : cases) {
        auto out = rewrite_runtime_profile(settings(ConnectionMode::Tun), std::string(kProxies) + std::string(c.dns));
        EXPECT_EQ(out.has_value(), c.ok) << c.dns;
        if (!out) {
            // The message is the same whichever part of the requirement was not met.
            EXPECT_EQ(out.error().message, kTunDnsRequirement);
        }
        // Other modes do not look at DNS.
        EXPECT_TRUE(rewrite_runtime_profile(settings(ConnectionMode::SystemProxy), std::string(kProxies) + std::string(c.dns)));
    }
}

TEST(RewriteRuntimeProfile, TunCopiesDefaultNameservers) {
    const Node root = rewrite_ok(std::string(kProxies) + "dns: {enable: true, default-nameserver: [223.5.5.5, 119.29.29.29]}\n",
                                 ConnectionMode::Tun);
    const Node& dns = *root.plain_get("dns");
    // default-nameserver stays in place and its entries are copied to a new nameserver key. The
    // fake-ip keys follow because the profile sets no enhanced-mode.
    EXPECT_EQ(keys_of(dns), (std::vector<std::string>{"enable", "default-nameserver", "nameserver", "enhanced-mode",
                                                       "fake-ip-range", "fake-ip-range6", "fake-ip-filter"}));
    EXPECT_EQ(texts_of(*dns.plain_get("nameserver")), (std::vector<std::string>{"223.5.5.5", "119.29.29.29"}));
}

TEST(RewriteRuntimeProfile, TunFakeIp) {
    // Ends inside the dns mapping, so an appended line indented by two spaces becomes another dns
    // key.
    const std::string base = std::string(kProxies) + "dns:\n  enable: true\n  nameserver: [1.1.1.1]\n";
    // Already fake-ip in any letter case: left exactly as it is.
    const Node kept = rewrite_ok(base + "  enhanced-mode: FAKE-IP\n", ConnectionMode::Tun);
    EXPECT_EQ(keys_of(*kept.plain_get("dns")), (std::vector<std::string>{"enable", "nameserver", "enhanced-mode"}));
    EXPECT_EQ(*kept.plain_get("dns")->text_field("enhanced-mode"), "FAKE-IP");

    const Node changed =
        rewrite_ok(base + "  enhanced-mode: redir-host\n  fake-ip-filter: [a.example]\n  fake-ip-range: 28.0.0.1/8\n",
                   ConnectionMode::Tun);
    // Switching from redir-host keeps the range and filter that the profile sets itself and fills
    // in only the missing fake-ip-range6. The given filter is not merged with the default entries.
    const Node& dns = *changed.plain_get("dns");
    EXPECT_EQ(*dns.text_field("enhanced-mode"), "fake-ip");
    EXPECT_EQ(*dns.text_field("fake-ip-range"), "28.0.0.1/8");
    EXPECT_EQ(*dns.text_field("fake-ip-range6"), "fdfe:dcba:9876::1/64");
    EXPECT_EQ(texts_of(*dns.plain_get("fake-ip-filter")), (std::vector<std::string>{"a.example"}));

    const Node added = rewrite_ok(base, ConnectionMode::Tun);
    EXPECT_EQ(*added.plain_get("dns")->text_field("fake-ip-range"), "198.18.0.1/16");
    const auto filter = texts_of(*added.plain_get("dns")->plain_get("fake-ip-filter"));
    // Asserted before the next check because begin() + 5 needs at least five entries.
    ASSERT_EQ(filter.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(filter.begin(), filter.begin() + 5),
              (std::vector<std::string>{"*.lan", "*.local", "*.arpa", "time.*.com", "ntp.*.com"}));
}

TEST(RewriteRuntimeProfile, TunSectionReplacesTheProfilesOwn) {
    const std::string text = "tun: {enable: false, stack: gvisor, device: mine, mtu: 9000}\n" + std::string(kProxies) +
                             "dns: {enable: true, nameserver: [1.1.1.1]}\n";
    auto out = rewrite_runtime_profile(settings(ConnectionMode::Tun), text);
    ASSERT_TRUE(out.has_value());
    // Comparing raw text also pins the key order and the layout, with list dashes at the same
    // indent as dns-hijack. The section comes first because it stood first in the profile. The
    // values are replaced: stack goes from gvisor to mixed and device from mine to quendara-TUN.
    EXPECT_TRUE(out->starts_with("tun:\n  enable: true\n  device: quendara-TUN\n  stack: mixed\n  auto-route: true\n"
                                 "  auto-detect-interface: true\n  strict-route: false\n  dns-hijack:\n  - any:53\n"
                                 "  - tcp://any:53\n"))
        << *out;
}

TEST(RewriteRuntimeProfile, ModesStripWhatTheyMustNotHave) {
    // One text serves all three modes, so the differences below come from the mode alone. Its dns
    // section has to meet the TUN requirement, or the last rewrite would be refused.
    const std::string text = "port: 7890\nsocks-port: 7891\nredir-port: 7892\ntproxy-port: 7893\nlisteners: []\n"
                             "external-ui: ui\nrouting-mark: 6666\ninterface-name: eth0\nexternal-controller-tls: x\n"
                             "tun: {enable: true}\ndns: {enable: true, listen: 0.0.0.0:53, nameserver: [1.1.1.1]}\n" +
                             std::string(kProxies) + "rules: []\n";
    // SystemProxy removes tun but leaves the extra ports and the dns listener alone.
    const Node system = rewrite_ok(text, ConnectionMode::SystemProxy);
    EXPECT_FALSE(system.contains("tun"));
    EXPECT_TRUE(system.contains("socks-port"));
    EXPECT_TRUE(system.plain_get("dns")->contains("listen"));

    // LocalProxy strips the most: besides tun, the other inbound ports, the listeners and the
    // interface and routing settings go. The dns section stays and loses only its listen key.
    const Node local = rewrite_ok(text, ConnectionMode::LocalProxy);
    for (std::string_view key : {"tun", "port", "socks-port", "redir-port", "tproxy-port", "listeners", "external-ui",
                                 "routing-mark", "interface-name", "external-controller-tls"}) {
        EXPECT_FALSE(local.contains(key)) << key;
    }
    EXPECT_FALSE(local.plain_get("dns")->contains("listen"));
    EXPECT_TRUE(local.contains("proxies"));

    const Node tun = rewrite_ok(text, ConnectionMode::Tun);
    EXPECT_TRUE(tun.contains("socks-port"));
    EXPECT_TRUE(tun.plain_get("dns")->contains("listen"));
}

TEST(RewriteRuntimeProfile, ReportsUnusableText) {
    struct Case {
        std::string_view text;
        std::string_view message_part;
    };
    const Case cases[] = {
        {"- a\n", "profile root is not a mapping"},
        {"", "profile root is not a mapping"},
        {"!tagged [a]", "profile root is not a mapping"},
        {"a: [\n", "line 2"},
    };
    for (const Case& c : cases) {
        auto out = rewrite_runtime_profile(settings(ConnectionMode::SystemProxy), c.text);
        ASSERT_FALSE(out.has_value()) << c.text;
        EXPECT_NE(out.error().message.find(c.message_part), std::string::npos) << out.error().message;
    }
    // A tagged root mapping is read through its tag.
    EXPECT_TRUE(rewrite_runtime_profile(settings(ConnectionMode::SystemProxy), "!root {mode: rule}"));
}

}  // namespace
}  // namespace corvent::profile
