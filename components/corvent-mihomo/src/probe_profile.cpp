/*
 * Derives a reduced YAML configuration from a full profile and picks error lines out of log text.
 * The builder parses the profile, refuses one whose proxies cannot stand alone, and then fills a
 * new mapping with fixed settings, the copied proxies, a filtered DNS section and the hosts.
 * Parser, check and writer failures all come back as the same invalid-profile error. The log scan
 * is independent of the builder.
 */
#include "corvent/mihomo/probe_profile.hpp"

#include <algorithm>
#include <array>

#include "corvent/profile/yaml_io.hpp"
#include "corvent/profile/yaml_node.hpp"

namespace corvent::mihomo {
namespace {

using profile::Node;

// DNS settings the probe core needs to resolve proxy servers; listeners and
// fake-IP settings stay out.
constexpr std::array<std::string_view, 8> kProbeDnsKeys = {
    "enable",      "ipv6",         "use-hosts", "default-nameserver", "nameserver", "nameserver-policy",
    "proxy-server-nameserver", "proxy-server-nameserver-policy"};

std::unexpected<CoreError> profile_refused(std::string message) {
    return std::unexpected(CoreError::invalid_profile(std::move(message)));
}

}  // namespace

std::expected<std::string, CoreError> build_probe_profile(std::string_view profile_text, std::uint16_t mixed_port,
                                                          std::uint16_t controller_port, std::string_view secret) {
    auto document = profile::read_document(profile_text);
    if (!document) return profile_refused(std::move(document.error().message));
    const Node& root = document->plain();

    // A root that is not a mapping takes the same refusal path as a missing, non-list or empty
    // proxies entry.
    const Node* proxies = root.is_mapping() ? root.plain_get("proxies") : nullptr;
    if (!proxies || !proxies->is_list() || proxies->empty()) return profile_refused("profile has no inline proxies");
    for (const Node& proxy : proxies->items()) {
        // The output has no proxy groups, so a proxy that dials through one would refer to a name
        // that does not exist there.
        if (proxy.plain().contains("dialer-proxy")) return profile_refused("a proxy depends on a proxy group");
    }

    Node probe = Node::mapping();
    const auto add = [&probe](std::string_view key, Node value) { probe.append(Node::text(std::string(key)), std::move(value)); };
    add("mixed-port", Node::number(mixed_port));
    add("allow-lan", Node::boolean(false));
    add("bind-address", Node::text("127.0.0.1"));
    add("external-controller", Node::text("127.0.0.1:" + std::to_string(controller_port)));
    add("secret", Node::text(std::string(secret)));
    add("mode", Node::text("rule"));
    add("log-level", Node::text("warning"));
    add("unified-delay", Node::boolean(true));
    add("geo-auto-update", Node::boolean(false));
    add("proxies", *proxies);

    if (const Node* dns = root.plain_get("dns"); dns && dns->is_mapping()) {
        Node kept = Node::mapping();
        for (std::size_t i = 0; i < dns->size(); ++i) {
            const std::string_view key = profile::key_text(dns->key_at(i));
            if (std::find(kProbeDnsKeys.begin(), kProbeDnsKeys.end(), key) != kProbeDnsKeys.end()) {
                kept.append(dns->key_at(i), dns->value_at(i));
            }
        }
        // A dns section with none of the allowed keys is left out rather than written as an empty
        // mapping.
        if (!kept.empty()) add("dns", std::move(kept));
    }
    if (const Node* hosts = root.plain_get("hosts"); hosts && hosts->is_mapping()) add("hosts", *hosts);

    Node rules = Node::list();
    // This single catch-all rule names no group or rule provider, so it needs nothing that was
    // left behind in the profile.
    rules.push_back(Node::text("MATCH,DIRECT"));
    add("rules", std::move(rules));

    auto text = profile::write_document(probe);
    if (!text) return profile_refused(std::move(text.error().message));
    return std::move(*text);
}

std::vector<std::string> core_error_lines(std::string_view log_text) {
    std::vector<std::string> lines;
    while (!log_text.empty()) {
        const std::size_t end = log_text.find('\n');
        // Without a final newline, find gives npos and substr takes the whole rest, so an
        // unfinished last line is still examined.
        std::string_view line = log_text.substr(0, end);
        log_text = end == std::string_view::npos ? std::string_view() : log_text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.find("level=error") != std::string_view::npos || line.find("level=fatal") != std::string_view::npos) {
            lines.emplace_back(line);
        }
    }
    return lines;
}

}  // namespace corvent::mihomo
