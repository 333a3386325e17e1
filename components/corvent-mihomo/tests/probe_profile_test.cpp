/*
 * Checks how a small core profile is derived from a full one, and how error lines are picked out
 * of core log text. Each profile test hands YAML text, two ports and a secret to
 * build_probe_profile, then inspects the returned text or the CoreError. Exact output is compared
 * where layout matters; elsewhere the result is read back as a tree. The tests share nothing but a
 * constant input and can run in any order.
 */
#include "corvent/mihomo/probe_profile.hpp"

#include <gtest/gtest.h>

#include "corvent/profile/yaml_io.hpp"

namespace corvent::mihomo {
namespace {

constexpr std::string_view kProfile = R"(mixed-port: 7890
mode: global
proxy-groups: [{name: G, type: select, proxies: [a]}]
proxies:
  - {name: a, type: ss, server: s, port: 1}
  - {name: b, type: vmess, server: t, port: 2}
dns:
  listen: 0.0.0.0:53
  nameserver-policy: {'+.lan': 10.0.0.1}
  enable: true
  enhanced-mode: fake-ip
  ipv6: false
  proxy-server-nameserver: [1.1.1.1]
hosts: {router.lan: 192.168.1.1}
rules: ['MATCH,G']
rule-providers: {}
)";

// The comparison covers the whole text, so key order and quoting count too. Ports and mode come
// out replaced (7890 becomes 17891, global becomes rule), the groups and providers vanish, and
// MATCH,G turns into MATCH,DIRECT because G no longer exists. Within dns, listen and enhanced-mode
// go while the other keys keep their source order, which Node::remove would not preserve, since it
// moves the last entry into the gap.
TEST(ProbeProfile, KeepsOnlyProxiesDnsAndHosts) {
    auto text = build_probe_profile(kProfile, 17891, 19091, "probe-secret");
    ASSERT_TRUE(text.has_value()) << text.error().display();
    EXPECT_EQ(*text,
              "mixed-port: 17891\n"
              "allow-lan: false\n"
              "bind-address: '127.0.0.1'\n"
              "external-controller: '127.0.0.1:19091'\n"
              "secret: probe-secret\n"
              "mode: rule\n"
              "log-level: warning\n"
              "unified-delay: true\n"
              "geo-auto-update: false\n"
              "proxies:\n"
              "- {name: a, type: ss, server: s, port: 1}\n"
              "- {name: b, type: vmess, server: t, port: 2}\n"
              "dns:\n"
              "  nameserver-policy: {'+.lan': 10.0.0.1}\n"
              "  enable: true\n"
              "  ipv6: false\n"
              "  proxy-server-nameserver: [1.1.1.1]\n"
              "hosts: {router.lan: 192.168.1.1}\n"
              "rules:\n"
              "- MATCH,DIRECT\n");
}

// Here dns holds nothing but listen, so dropping that key leaves it empty, and hosts is a list
// instead of a mapping. Both sections are omitted and the build still succeeds.
TEST(ProbeProfile, LeavesOutEmptyOrUnusableSections) {
    auto text = build_probe_profile("proxies: [{name: a, type: ss}]\ndns: {listen: ':53'}\nhosts: [x]\n", 1, 2, "s");
    ASSERT_TRUE(text.has_value());
    auto root = profile::read_document(*text);
    ASSERT_TRUE(root.has_value());
    EXPECT_FALSE(root->contains("dns"));
    EXPECT_FALSE(root->contains("hosts"));
}

TEST(ProbeProfile, Failures) {
    struct Case {
        std::string_view text;
        std::string_view display;
    };
    // The last case puts the dialer-proxy key on the second proxy with a null value: the key's
    // presence is enough to refuse the profile, and a valid first entry does not hide it.
    const Case cases[] = {
        {"- a\n", "invalid Mihomo profile: profile has no inline proxies"},
        {"proxy-providers: {p: {type: http}}\nproxy-groups: [{name: G, type: select, use: [p]}]\n",
         "invalid Mihomo profile: profile has no inline proxies"},
        {"proxies: []\n", "invalid Mihomo profile: profile has no inline proxies"},
        {"proxies: {a: 1}\n", "invalid Mihomo profile: profile has no inline proxies"},
        {"proxies: [{name: a, type: ss}, {name: b, type: ss, dialer-proxy: ~}]\n",
         "invalid Mihomo profile: a proxy depends on a proxy group"},
    };
    for (const Case& c : cases) {
        auto text = build_probe_profile(c.text, 1, 2, "s");
        ASSERT_FALSE(text.has_value()) << c.text;
        EXPECT_EQ(text.error().kind, CoreError::Kind::InvalidProfile);
        EXPECT_EQ(text.error().display(), c.display);
    }
    auto unreadable = build_probe_profile("proxies: [\n", 1, 2, "s");
    ASSERT_FALSE(unreadable.has_value());
    // The detail after the prefix comes from the YAML failure, so the test requires some detail
    // without fixing its wording.
    EXPECT_TRUE(unreadable.error().display().starts_with("invalid Mihomo profile: "));
    EXPECT_GT(unreadable.error().display().size(), std::string_view("invalid Mihomo profile: ").size());
}

TEST(CoreErrorLines, PicksErrorAndFatalLinesInOrder) {
    const std::string_view log =
        "time=\"1\" level=info msg=\"Start initial configuration in progress\"\r\n"
        "time=\"2\" level=error msg=\"proxy 3: unsupported type\"\r\n"
        "time=\"3\" level=warning msg=\"x\"\n"
        "\n"
        "time=\"4\" level=fatal msg=\"Parse config error: rules[0]\"\r\n"
        "time=\"5\" level=error msg=\"no trailing newline\"";
    // Expected lines lose their CRLF ending, and the final one counts although no newline closes
    // it.
    EXPECT_EQ(core_error_lines(log),
              (std::vector<std::string>{"time=\"2\" level=error msg=\"proxy 3: unsupported type\"",
                                        "time=\"4\" level=fatal msg=\"Parse config error: rules[0]\"",
                                        "time=\"5\" level=error msg=\"no trailing newline\""}));
    EXPECT_TRUE(core_error_lines("").empty());
    EXPECT_TRUE(core_error_lines("level=ERROR upper case is not an error line\n").empty());
}

}  // namespace
}  // namespace corvent::mihomo
