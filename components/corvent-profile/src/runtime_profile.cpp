/*
 * Turns a user's profile text into the configuration that is run: the text is parsed into a Node
 * tree, edited in place and written back out. Settings such as the port, the loopback bind address
 * and the controller secret overwrite what the profile says, while mode and unified-delay are
 * filled in just where missing. The connection mode decides the last edits: Tun needs usable DNS
 * and gets its own tun section, the other two modes drop tun. A parse, shape or write failure
 * comes back as a RuntimeProfileError instead of text.
 */
#include "corvent/profile/runtime_profile.hpp"

#include <array>
#include <utility>

#include "corvent/base/ascii.hpp"
#include "corvent/profile/text.hpp"
#include "corvent/profile/yaml_io.hpp"
#include "corvent/profile/yaml_node.hpp"

namespace corvent::profile {
namespace {

// Rule lists fetched from this CDN's primary host are fetched from its
// alternate edge host instead, which is reachable where the primary is not.
constexpr std::string_view kCdnPrimaryPrefix = "https://cdn.jsdelivr.net/";
constexpr std::string_view kCdnAlternatePrefix = "https://fastly.jsdelivr.net/";

constexpr std::array<std::string_view, 8> kLanDirectRules = {
    "DOMAIN-SUFFIX,local,DIRECT",
    "IP-CIDR,127.0.0.0/8,DIRECT,no-resolve",
    "IP-CIDR,169.254.0.0/16,DIRECT,no-resolve",
    "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve",
    "IP-CIDR,172.16.0.0/12,DIRECT,no-resolve",
    "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve",
    "IP-CIDR6,::1/128,DIRECT,no-resolve",
    "IP-CIDR6,fe80::/10,DIRECT,no-resolve",
};

// Hosts that must resolve to real addresses: local names, time servers,
// connectivity probes and loopback logins.
constexpr std::array<std::string_view, 9> kFakeIpFilter = {
    "*.lan",
    "*.local",
    "*.arpa",
    "time.*.com",
    "ntp.*.com",
    "+.market.xiaomi.com",
    "localhost.ptlogin2.qq.com",
    "*.msftncsi.com",
    "www.msftconnecttest.com",
};

// Removed in LocalProxy mode. mixed-port and external-controller are left out of the list because
// rewrite_runtime_profile has just set both.
constexpr std::array<std::string_view, 13> kLocalProxyStrippedKeys = {
    "port", "socks-port", "redir-port", "tproxy-port", "listeners", "external-controller-tls",
    "external-controller-unix", "external-controller-pipe", "external-ui", "external-ui-url", "external-ui-name",
    "routing-mark", "interface-name"};

template <std::size_t N>
Node text_list(const std::array<std::string_view, N>& texts) {
    Node list = Node::list();
    for (std::string_view text : texts) list.push_back(Node::text(std::string(text)));
    return list;
}

bool has_text(const Node& value) {
    const std::string* text = value.plain().as_text();
    return text && !trim(*text).empty();
}

bool has_text_entry(const Node& value) {
    const Node& list = value.plain();
    if (!list.is_list()) return false;
    for (const Node& item : list.items()) {
        if (has_text(item)) return true;
    }
    return false;
}

Node tun_section() {
    Node tun = Node::mapping();
    tun.append(Node::text("enable"), Node::boolean(true));
    tun.append(Node::text("device"), Node::text("quendara-TUN"));
    tun.append(Node::text("stack"), Node::text("mixed"));
    tun.append(Node::text("auto-route"), Node::boolean(true));
    tun.append(Node::text("auto-detect-interface"), Node::boolean(true));
    tun.append(Node::text("strict-route"), Node::boolean(false));
    Node hijack = Node::list();
    hijack.push_back(Node::text("any:53"));
    hijack.push_back(Node::text("tcp://any:53"));
    tun.append(Node::text("dns-hijack"), std::move(hijack));
    return tun;
}

void rewrite_rule_provider_urls(Node& root) {
    Node* providers = root.get("rule-providers");
    if (!providers || !providers->plain().is_mapping()) return;
    Node& mapping = providers->plain();
    for (std::size_t i = 0; i < mapping.size(); ++i) {
        Node& provider = mapping.value_at(i).plain();
        if (!provider.is_mapping()) continue;
        const std::string* url = provider.text_field("url");
        if (!url || !url->starts_with(kCdnPrimaryPrefix)) continue;
        // url points into the node that set replaces below, so the new string is built first. What
        // follows the prefix is kept as it was.
        std::string rewritten = std::string(kCdnAlternatePrefix) + url->substr(kCdnPrimaryPrefix.size());
        provider.set("url", Node::text(std::move(rewritten)));
    }
}

bool dns_meets_tun_requirement(const Node& root) {
    const Node* dns = root.plain_get("dns");
    if (!dns || !dns->is_mapping()) return false;
    const Node* enable = dns->get("enable");
    // Only a boolean true as written counts; a tag or the text "true" does not.
    if (!enable || enable->as_bool() != true) return false;
    // A nameserver key decides alone: if it is present but blank, the check fails without looking
    // at the policy.
    if (const Node* nameserver = dns->get("nameserver")) return has_text_entry(*nameserver);
    const Node* policy = dns->plain_get("nameserver-policy");
    if (!policy || !policy->is_mapping()) return false;
    for (std::size_t i = 0; i < policy->size(); ++i) {
        // A policy value may be a list of servers or a single string, and one usable value in the
        // whole policy is enough.
        if (has_text_entry(policy->value_at(i)) || has_text(policy->value_at(i))) return true;
    }
    return false;
}

std::expected<void, RuntimeProfileError> shape_for_tun(Node& root) {
    if (Node* dns_node = root.get("dns"); dns_node && dns_node->plain().is_mapping()) {
        Node& dns = dns_node->plain();
        // The fallback applies if both keys are absent. A nameserver that is present but empty
        // stays as it is and fails the check below.
        if (!dns.contains("nameserver") && !dns.contains("nameserver-policy")) {
            const Node* defaults = dns.get("default-nameserver");
            if (defaults && has_text_entry(*defaults)) {
                Node copy = *defaults;
                dns.set("nameserver", std::move(copy));
            }
        }
    }
    // Runs after the copy above, so that a profile with nothing but a usable default-nameserver
    // can pass.
    if (!dns_meets_tun_requirement(root)) return std::unexpected(RuntimeProfileError{std::string(kTunDnsRequirement)});

    // The check has just proved that dns exists and is a mapping, so the pointer needs no test
    // here.
    Node& dns = root.get("dns")->plain();
    const std::string* mode = dns.text_field("enhanced-mode");
    // A profile already in fake-ip mode, in any letter case, keeps its ranges and filter
    // untouched. Otherwise the mode is forced and the rest is added where missing: redir-host with
    // its own fake-ip-range becomes fake-ip with that same range.
    if (!mode || !ascii::iequals(*mode, "fake-ip")) {
        dns.set("enhanced-mode", Node::text("fake-ip"));
        dns.insert_if_absent("fake-ip-range", Node::text("198.18.0.1/16"));
        dns.insert_if_absent("fake-ip-range6", Node::text("fdfe:dcba:9876::1/64"));
        dns.insert_if_absent("fake-ip-filter", text_list(kFakeIpFilter));
    }
    // Replaces the whole section instead of merging into it, so no tun option of the profile
    // survives.
    root.set("tun", tun_section());
    return {};
}

}  // namespace

std::expected<std::string, RuntimeProfileError> rewrite_runtime_profile(const RuntimeProfileSettings& settings,
                                                                        std::string_view profile_text) {
    auto document = read_document(profile_text);
    if (!document) return std::unexpected(RuntimeProfileError{std::move(document.error().message)});
    // Taking the plain node drops any tag around the root. Input without a document parses to null
    // and is refused by the next check.
    Node root = std::move(document->plain());
    if (!root.is_mapping()) return std::unexpected(RuntimeProfileError{"profile root is not a mapping"});

    root.set("mixed-port", Node::number(settings.mixed_port));
    root.set("allow-lan", Node::boolean(false));
    root.set("bind-address", Node::text("127.0.0.1"));
    root.set("external-controller", Node::text("127.0.0.1:" + std::to_string(settings.controller_port)));
    root.set("secret", Node::text(settings.controller_secret));
    root.insert_if_absent("mode", Node::text("rule"));
    root.insert_if_absent("unified-delay", Node::boolean(true));
    rewrite_rule_provider_urls(root);
    // The test is for the key, not its content, so the profile's own rules are not mixed with
    // these.
    if (!root.contains("rules")) root.append(Node::text("rules"), text_list(kLanDirectRules));

    switch (settings.mode) {
        case ConnectionMode::Tun:
            // On failure root may be half edited, which does no harm because it is discarded with
            // the return.
            if (auto shaped = shape_for_tun(root); !shaped) return std::unexpected(std::move(shaped.error()));
            break;
        case ConnectionMode::LocalProxy:
            root.remove("tun");
            // Node::remove moves the last entry into the gap, so the written key order can differ
            // from the profile's. A key that is absent is ignored.
            for (std::string_view key : kLocalProxyStrippedKeys) root.remove(key);
            if (Node* dns = root.get("dns"); dns && dns->plain().is_mapping()) dns->plain().remove("listen");
            break;
        case ConnectionMode::SystemProxy:
            root.remove("tun");
            break;
    }

    auto text = write_document(root);
    if (!text) return std::unexpected(RuntimeProfileError{std::move(text.error().message)});
    return std::move(*text);
}

}  // namespace corvent::profile
