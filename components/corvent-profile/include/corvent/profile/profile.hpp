#pragma once
// Subscription profiles: reading the text a subscription delivers into a
// ParsedProfile, and building from it the committed profile text.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/profile/yaml_node.hpp"

namespace corvent::profile {

// The protocol of a proxy entry, from its "type" word.
struct ProxyProtocol {
    enum class Kind {
        Shadowsocks,
        Vmess,
        Vless,
        Trojan,
        Hysteria,
        Hysteria2,
        Tuic,
        AnyTls,
        Hy3,
        Fless,
        Fraw,
        Ssh,
        WireGuard,
        Socks5,
        Http,
        Other,
    };

    Kind kind = Kind::Other;
    std::string other;  // for `Other`: the trimmed, lower-cased type word

    bool recognised() const { return kind != Kind::Other; }
    friend bool operator==(const ProxyProtocol&, const ProxyProtocol&) = default;
};

ProxyProtocol parse_proxy_protocol(std::string_view type);

// The canonical type word of a known protocol ("ss", "hysteria2" for "hy2", ...); none for `Other`.
std::optional<std::string_view> protocol_word(const ProxyProtocol& protocol);

struct ProxyEntry {
    std::string name;  // trimmed
    Node mapping;      // as written
    ProxyProtocol protocol;
};

struct GroupEntry {
    std::string name;        // trimmed
    std::string group_type;  // trimmed
    std::vector<std::string> members;  // as written
    Node mapping;
};

struct ParsedProfile {
    std::string display_name;
    std::vector<ProxyEntry> proxies;
    std::vector<GroupEntry> groups;
    std::vector<Node> rules;
    Node root;
    std::optional<std::string> partner;
    std::optional<Node> rule_providers;
};

struct ProfileError {
    enum class Kind {
        Yaml,                // message
        RootNotMapping,
        NoProxies,
        ProxyNotMapping,     // index
        MissingField,        // field, index
        NoSupportedProxies,
        GroupsNotList,
        InvalidGroup,        // index
        DuplicateName,       // name
        UnknownMember,       // name (the group), member
        EmptyGroup,          // name
        ProviderGroup,       // name
        GroupCycle,
        SectionNotMapping,   // field ("dns" or "hosts")
        Serialize,           // message
    };

    Kind kind;
    std::string message;
    std::string field;
    std::size_t index = 0;
    std::string name;
    std::string member;

    // A description for logs and for callers that show the failure as text.
    std::string describe() const;
    friend bool operator==(const ProfileError&, const ProfileError&) = default;
};

std::expected<ParsedProfile, ProfileError> parse_profile(std::string_view text, std::optional<std::string_view> hint,
                                                         std::string_view fallback_name);

std::expected<std::string, ProfileError> build_profile(const ParsedProfile& profile);

// Policies every core knows ("DIRECT", ...), exact case.
bool is_builtin_policy(std::string_view name);
// Names no proxy or group may take: the built-in policies and "GLOBAL".
bool is_reserved_name(std::string_view name);

std::vector<std::string> proxy_feature_tags(const ProxyEntry& proxy);

}  // namespace corvent::profile
