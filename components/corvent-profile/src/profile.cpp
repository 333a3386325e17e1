/*
 * Reads profile text into a ParsedProfile and builds the text to commit from it. parse_profile
 * checks structure: entry shapes, names, types and member texts. build_profile then checks
 * meaning, such as unique names, known members and the absence of cycles, and leaves out proxies
 * of unrecognised protocols along with their memberships. The parsed root keeps the keys this code
 * does not interpret, so they reach the output, while proxies, groups and rules are written from
 * the parsed fields. Both functions stop at the first error and return a ProfileError that
 * describe() turns into text.
 */
#include "corvent/profile/profile.hpp"

#include <array>
#include <initializer_list>
#include <set>
#include <unordered_map>
#include <utility>

#include "corvent/base/ascii.hpp"
#include "corvent/profile/text.hpp"
#include "corvent/profile/yaml_io.hpp"

namespace corvent::profile {
namespace {

constexpr std::string_view kDefaultGroupName = "Halvera";
constexpr std::string_view kDefaultGroupSuffix = " · 自动选择";
constexpr std::string_view kPartnerPrefix = "partner://";

// Listener, controller and interface settings belong to each connection, not
// to the committed profile. Order matters: each removal moves the last key.
constexpr std::array<std::string_view, 20> kLocalOnlyKeys = {
    "port", "socks-port", "mixed-port", "redir-port", "tproxy-port", "listeners", "external-controller",
    "external-controller-tls", "external-controller-unix", "external-controller-pipe", "secret", "allow-lan",
    "bind-address", "authentication", "tun", "tunnels", "iptables", "external-ui", "external-ui-url",
    "external-ui-name"};

ProfileError error(ProfileError::Kind kind) { return ProfileError{kind, {}, {}, 0, {}, {}}; }

std::unexpected<ProfileError> fail(ProfileError::Kind kind) { return std::unexpected(error(kind)); }

// The index counts from zero, and describe() prints it as it is: the first entry is reported as
// "proxy 0".
std::unexpected<ProfileError> fail_at(ProfileError::Kind kind, std::size_t index) {
    ProfileError e = error(kind);
    e.index = index;
    return std::unexpected(std::move(e));
}

std::unexpected<ProfileError> fail_named(ProfileError::Kind kind, std::string name, std::string member = {}) {
    ProfileError e = error(kind);
    e.name = std::move(name);
    e.member = std::move(member);
    return std::unexpected(std::move(e));
}

// A text field that is non-empty after trimming, trimmed.
std::optional<std::string> trimmed_field(const Node& mapping, std::string_view key) {
    const std::string* text = mapping.text_field(key);
    if (!text) return std::nullopt;
    const std::string_view trimmed = trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Takes the pointer straight from get(), so a missing key and a key written with a null value are
// treated alike.
bool is_absent_or_null(const Node* value) { return value == nullptr || value->plain().is_null(); }

// A key whose value is the boolean true (through tags).
bool is_true_field(const Node& mapping, std::string_view key) {
    const Node* value = mapping.get(key);
    return value && value->is_plain_true();
}

// Checks one group on its own, without knowing the other names. Missing or null "proxies" gives an
// empty member list rather than an error, since build_profile accepts that for groups that include
// proxies by flag.
std::expected<GroupEntry, ProfileError> read_group(const Node& item, std::size_t index) {
    const Node& mapping = item.plain();
    if (!mapping.is_mapping()) return fail_at(ProfileError::Kind::InvalidGroup, index);
    auto name = trimmed_field(mapping, "name");
    auto type = trimmed_field(mapping, "type");
    if (!name || !type) return fail_at(ProfileError::Kind::InvalidGroup, index);
    GroupEntry group{std::move(*name), std::move(*type), {}, mapping};
    const Node* proxies = mapping.get("proxies");
    if (!is_absent_or_null(proxies)) {
        const Node& list = proxies->plain();
        if (!list.is_list()) return fail_at(ProfileError::Kind::InvalidGroup, index);
        group.members.reserve(list.size());
        for (const Node& member : list.items()) {
            const std::string* text = member.plain().as_text();
            if (!text || text->empty()) return fail_at(ProfileError::Kind::InvalidGroup, index);
            // Members are kept untrimmed although group and proxy names are trimmed, so a member "
            // A" does not refer to a proxy stored as "A".
            group.members.push_back(*text);
        }
    }
    return group;
}

std::optional<std::string> partner_from_hint(std::optional<std::string_view> hint) {
    if (!hint) return std::nullopt;
    const std::string_view trimmed = trim(*hint);
    if (!trimmed.starts_with(kPartnerPrefix)) return std::nullopt;
    const std::string_view rest = trim(trimmed.substr(kPartnerPrefix.size()));
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

Node text_list(const std::vector<std::string>& texts) {
    Node list = Node::list();
    list.raw_children().reserve(texts.size());
    for (const std::string& text : texts) list.push_back(Node::text(text));
    return list;
}

// A copy of the root mapping in which the values of `replaced` are left null:
// the caller sets each of them afterwards, so copying the large proxy and rule
// lists would be wasted.
Node copy_root_without(const Node& root, std::initializer_list<std::string_view> replaced) {
    // Marks the positions to leave null. A name in `replaced` that the root lacks is skipped here,
    // so it gets no placeholder.
    std::vector<bool> skip(root.size(), false);
    for (std::string_view key : replaced) {
        if (const auto index = root.find(key)) skip[*index] = true;
    }
    Node copy = Node::mapping(root.collection_style());
    copy.raw_children().reserve(root.raw_children().size());
    for (std::size_t i = 0; i < root.size(); ++i) {
        // The key is appended even when its value is left out, so the copy has the same keys in
        // the same order. A placeholder the caller does not fill would be written as null.
        copy.append(root.key_at(i), skip[i] ? Node::null() : root.value_at(i));
    }
    return copy;
}

// Groups that reference each other in a cycle are never freed of references.
bool has_cycle(const std::vector<std::vector<std::size_t>>& edges) {
    // Counts the references to each group, then keeps removing groups that nobody references and
    // releasing the ones they pointed to. For the edges 0 to 1, 1 to 2 and 2 to 1 the counts are
    // 0, 2 and 1; removing group 0 leaves 1 and 1, so one of three is removed and a cycle is
    // reported.
    std::vector<std::size_t> references(edges.size(), 0);
    for (const auto& targets : edges) {
        // A member listed twice is counted twice here and released twice below, so repeats do not
        // upset the balance. A group that lists itself keeps its own count above zero.
        for (std::size_t target : targets) ++references[target];
    }
    std::vector<std::size_t> ready;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (references[i] == 0) ready.push_back(i);
    }
    std::size_t removed = 0;
    while (!ready.empty()) {
        const std::size_t group = ready.back();
        ready.pop_back();
        ++removed;
        for (std::size_t target : edges[group]) {
            if (--references[target] == 0) ready.push_back(target);
        }
    }
    return removed != edges.size();
}

}  // namespace

// Recognises a protocol regardless of case and surrounding blanks: " HY2 " becomes Hysteria2. An
// unknown word is not an error; it comes back as Other with the cleaned word, and the callers
// decide what to do with it.
ProxyProtocol parse_proxy_protocol(std::string_view type) {
    using K = ProxyProtocol::Kind;
    static const std::unordered_map<std::string_view, K> kWords = {
        {"ss", K::Shadowsocks}, {"vmess", K::Vmess},     {"vless", K::Vless},         {"trojan", K::Trojan},
        {"hysteria", K::Hysteria}, {"hysteria2", K::Hysteria2}, {"hy2", K::Hysteria2}, {"tuic", K::Tuic},
        {"anytls", K::AnyTls}, {"hy3", K::Hy3},           {"fless", K::Fless},         {"fraw", K::Fraw},
        {"ssh", K::Ssh},       {"wireguard", K::WireGuard}, {"socks5", K::Socks5},    {"http", K::Http},
    };
    std::string word = ascii::lower(trim(type));
    const auto it = kWords.find(word);
    if (it != kWords.end()) return ProxyProtocol{it->second, {}};
    return ProxyProtocol{K::Other, std::move(word)};
}

// Gives one spelling per kind, so an alias does not survive the round trip: "hy2" parses to
// Hysteria2, which comes back as "hysteria2". Other has no fixed word and yields nullopt.
std::optional<std::string_view> protocol_word(const ProxyProtocol& protocol) {
    using K = ProxyProtocol::Kind;
    switch (protocol.kind) {
        case K::Shadowsocks: return "ss";
        case K::Vmess: return "vmess";
        case K::Vless: return "vless";
        case K::Trojan: return "trojan";
        case K::Hysteria: return "hysteria";
        case K::Hysteria2: return "hysteria2";
        case K::Tuic: return "tuic";
        case K::AnyTls: return "anytls";
        case K::Hy3: return "hy3";
        case K::Fless: return "fless";
        case K::Fraw: return "fraw";
        case K::Ssh: return "ssh";
        case K::WireGuard: return "wireguard";
        case K::Socks5: return "socks5";
        case K::Http: return "http";
        case K::Other: return std::nullopt;
    }
    return std::nullopt;
}

// Compares exactly, so "direct" is not a policy here; a caller that wants to ignore case must
// convert to upper case first, as the candidate check does.
bool is_builtin_policy(std::string_view name) {
    return name == "DIRECT" || name == "REJECT" || name == "REJECT-DROP" || name == "PASS" || name == "COMPATIBLE";
}

// "GLOBAL" may not name a proxy or a group, but it is no policy either, so a group that lists it
// as a member fails as unknown.
bool is_reserved_name(std::string_view name) { return is_builtin_policy(name) || name == "GLOBAL"; }

std::string ProfileError::describe() const {
    switch (kind) {
        case Kind::Yaml: return "profile is not readable YAML: " + message;
        case Kind::RootNotMapping: return "profile root is not a mapping";
        case Kind::NoProxies: return "profile has no proxies";
        case Kind::ProxyNotMapping: return "proxy " + std::to_string(index) + " is not a mapping";
        case Kind::MissingField: return "proxy " + std::to_string(index) + " has no " + field;
        case Kind::NoSupportedProxies: return "profile has no proxy with a supported protocol";
        case Kind::GroupsNotList: return "proxy-groups is not a list";
        case Kind::InvalidGroup: return "proxy group " + std::to_string(index) + " is invalid";
        case Kind::DuplicateName: return "duplicate or reserved name " + name;
        case Kind::UnknownMember: return "proxy group " + name + " lists unknown member " + member;
        case Kind::EmptyGroup: return "proxy group " + name + " has no members";
        case Kind::ProviderGroup: return "proxy group " + name + " uses proxy providers";
        case Kind::GroupCycle: return "proxy groups reference each other in a cycle";
        case Kind::SectionNotMapping: return field + " is not a mapping";
        case Kind::Serialize: return "profile cannot be written: " + message;
    }
    return "invalid profile";
}

// Fills a ParsedProfile without judging protocols or references, so a profile that parses can
// still be refused by build_profile.
std::expected<ParsedProfile, ProfileError> parse_profile(std::string_view text, std::optional<std::string_view> hint,
                                                         std::string_view fallback_name) {
    auto document = read_document(text);
    if (!document) {
        ProfileError e = error(ProfileError::Kind::Yaml);
        e.message = std::move(document.error().message);
        return std::unexpected(std::move(e));
    }
    Node& root = document->plain();
    if (!root.is_mapping()) return fail(ProfileError::Kind::RootNotMapping);

    ParsedProfile profile;
    const Node* proxies = root.plain_get("proxies");
    if (!proxies || !proxies->is_list() || proxies->empty()) return fail(ProfileError::Kind::NoProxies);
    profile.proxies.reserve(proxies->size());
    for (std::size_t i = 0; i < proxies->size(); ++i) {
        const Node& item = proxies->items()[i].plain();
        if (!item.is_mapping()) return fail_at(ProfileError::Kind::ProxyNotMapping, i);
        auto name = trimmed_field(item, "name");
        auto type = trimmed_field(item, "type");
        if (!name || !type) {
            auto e = fail_at(ProfileError::Kind::MissingField, i);
            // When both fields are missing, the name is the one reported.
            e.error().field = name ? "type" : "name";
            return e;
        }
        // The whole entry is copied next to its trimmed name, because fields this code does not
        // interpret have to reach the output.
        profile.proxies.push_back(ProxyEntry{std::move(*name), item, parse_proxy_protocol(*type)});
    }

    const Node* groups = root.get("proxy-groups");
    // No groups is a valid state here; build_profile then creates a default one.
    if (!is_absent_or_null(groups)) {
        const Node& list = groups->plain();
        if (!list.is_list()) return fail(ProfileError::Kind::GroupsNotList);
        profile.groups.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto group = read_group(list.items()[i], i);
            if (!group) return std::unexpected(std::move(group.error()));
            profile.groups.push_back(std::move(*group));
        }
    }

    if (const Node* rules = root.plain_get("rules"); rules && rules->is_list()) {
        profile.rules.assign(rules->items().begin(), rules->items().end());
    }
    // The node is stored as found and not inspected, so a value of an unexpected shape is no error
    // at this point.
    if (const Node* providers = root.get("rule-providers")) profile.rule_providers = *providers;

    const std::string* name = root.text_field("name");
    // Trimming only decides whether the name is blank. A usable name is kept with its surrounding
    // blanks.
    profile.display_name = (name && !trim(*name).empty()) ? *name : std::string(fallback_name);
    profile.partner = partner_from_hint(hint);
    // Must come last: the proxies, groups, rules and name used above are pointers into this tree,
    // and moving it empties what they refer to.
    profile.root = std::move(root);
    return profile;
}

// Validates names first, then members, then cycles, since each step relies on the one before.
// `profile` is not changed, so it can be built again.
std::expected<std::string, ProfileError> build_profile(const ParsedProfile& profile) {
    using Kind = ProfileError::Kind;

    // Holds the names of all proxies, including those of unrecognised protocols. That is what lets
    // the member loop tell a proxy that was left out from a name that does not exist. The views
    // point into `profile`, which outlives them.
    std::set<std::string_view> all_names;
    for (const ProxyEntry& proxy : profile.proxies) {
        if (is_reserved_name(proxy.name) || !all_names.insert(proxy.name).second) {
            return fail_named(Kind::DuplicateName, proxy.name);
        }
    }
    std::set<std::string_view> recognised;
    for (const ProxyEntry& proxy : profile.proxies) {
        if (proxy.protocol.recognised()) recognised.insert(proxy.name);
    }
    if (recognised.empty()) return fail(Kind::NoSupportedProxies);

    Node out_proxies = Node::list();
    out_proxies.raw_children().reserve(recognised.size());
    for (const ProxyEntry& proxy : profile.proxies) {
        if (!proxy.protocol.recognised()) continue;
        Node mapping = canonical_copy(proxy.mapping);
        // Writes the trimmed name back, because the uniqueness check and the member lookup both
        // used that form.
        mapping.set("name", Node::text(proxy.name));
        out_proxies.push_back(std::move(mapping));
    }

    // Filled for every group before any member is looked at, so a group may refer to one that
    // comes later in the list. Names shared with a proxy are refused, as a member could then mean
    // either.
    std::unordered_map<std::string_view, std::size_t> group_index;
    for (std::size_t i = 0; i < profile.groups.size(); ++i) {
        const std::string& name = profile.groups[i].name;
        if (is_reserved_name(name) || all_names.contains(name) || !group_index.emplace(name, i).second) {
            return fail_named(Kind::DuplicateName, name);
        }
    }

    bool providers_present = false;
    if (const Node* providers = profile.root.get("proxy-providers"); !is_absent_or_null(providers)) {
        const Node& value = providers->plain();
        // An empty mapping counts as no providers. A value of any other type counts as present,
        // which makes the check on the include flags stricter rather than looser.
        providers_present = !value.is_mapping() || !value.empty();
    }

    Node out_groups = Node::list();
    std::vector<std::vector<std::size_t>> edges(profile.groups.size());
    for (std::size_t i = 0; i < profile.groups.size(); ++i) {
        const GroupEntry& group = profile.groups[i];
        const Node& own = group.mapping;
        if (const Node* use = own.get("use"); !is_absent_or_null(use)) {
            const Node& value = use->plain();
            // A non-empty "use" is refused whether or not the profile defines providers; only an
            // absent, null or empty one passes.
            if (!value.is_list() || !value.empty()) return fail_named(Kind::ProviderGroup, group.name);
        }
        const auto flag = [&own](std::string_view key) { return is_true_field(own, key); };
        // Without providers these flags can only bring in proxies from the profile itself, so they
        // are refused only when providers are present.
        if (providers_present && (flag("include-all") || flag("include-all-providers"))) {
            return fail_named(Kind::ProviderGroup, group.name);
        }

        Node mapping = canonical_copy(own);
        mapping.set("name", Node::text(group.name));
        std::vector<std::string> kept;
        kept.reserve(group.members.size());
        for (const std::string& member : group.members) {
            // Sorts members into three outcomes. Groups, policies and recognised proxies are kept
            // in order, a proxy of an unrecognised protocol is dropped silently, and an unknown
            // name is an error. If B has an unrecognised protocol, the members A, B and DIRECT
            // become A and DIRECT.
            if (const auto target = group_index.find(member); target != group_index.end()) {
                edges[i].push_back(target->second);
                kept.push_back(member);
            } else if (is_builtin_policy(member) || recognised.contains(member)) {
                kept.push_back(member);
            } else if (!all_names.contains(member)) {
                return fail_named(Kind::UnknownMember, group.name, member);
            }
        }
        // A group can also end up here because all its members were dropped. It may stay empty
        // only if a flag fills it when the profile is used.
        if (kept.empty() && !flag("include-all") && !flag("include-all-proxies")) {
            return fail_named(Kind::EmptyGroup, group.name);
        }
        mapping.set("proxies", text_list(kept));
        out_groups.push_back(std::move(mapping));
    }
    // Waits until the loop is done, because a cycle can close through the last group. Only
    // references between groups are edges, since proxies and policies refer to nothing.
    if (has_cycle(edges)) return fail(Kind::GroupCycle);

    std::string first_group;
    if (profile.groups.empty()) {
        // The default name could collide with a proxy, so the suffix is appended until it is free.
        // Checking proxies is enough, as this branch runs only without groups.
        std::string name(kDefaultGroupName);
        while (all_names.contains(name)) name += kDefaultGroupSuffix;
        Node group = Node::mapping();
        group.append(Node::text("name"), Node::text(name));
        group.append(Node::text("type"), Node::text("select"));
        // `recognised` is an ordered set, so the members appear in byte order of their names, not
        // in the order of the profile.
        group.append(Node::text("proxies"), text_list({recognised.begin(), recognised.end()}));
        out_groups.push_back(std::move(group));
        first_group = std::move(name);
    } else {
        first_group = profile.groups.front().name;
    }

    Node rules = Node::list();
    // The presence of the key decides, not the number of rules: "rules: []" stays empty, and only
    // a profile without the key gets a rule sending everything to the first group.
    if (profile.root.contains("rules")) {
        rules.raw_children() = profile.rules;
    } else {
        rules.push_back(Node::text("MATCH," + first_group));
    }

    // These four values are set again further down. The proxies and groups must come from the
    // filtered lists, or entries dropped above would return.
    Node root = copy_root_without(profile.root, {"proxies", "proxy-groups", "rule-providers", "rules"});
    for (std::string_view key : kLocalOnlyKeys) root.remove(key);
    for (std::string_view key : {"dns", "hosts"}) {
        const Node* section = profile.root.get(key);
        // A null section needs no work, as copy_root_without has already carried it over.
        if (is_absent_or_null(section)) continue;
        if (!section->plain().is_mapping()) {
            ProfileError e = error(Kind::SectionNotMapping);
            e.field = key;
            return std::unexpected(std::move(e));
        }
        // Works on a copy because `profile` is const. It is taken from the plain mapping, so a tag
        // around the section is not written.
        Node copy = section->plain();
        if (key == "dns") {
            // Like the listener keys of the root, these two belong to the connection; the other
            // dns settings are kept.
            copy.remove("listen");
            copy.remove("listen-routing-mark");
        }
        root.set(key, std::move(copy));
    }

    root.set("proxies", std::move(out_proxies));
    root.set("proxy-groups", std::move(out_groups));
    // parse_profile sets this whenever the root has the key, so for a parsed profile the null
    // placeholder does not survive.
    if (profile.rule_providers) root.set("rule-providers", canonical_copy(*profile.rule_providers));
    root.set("rules", std::move(rules));

    auto text = write_document(root);
    if (!text) {
        ProfileError e = error(Kind::Serialize);
        e.message = std::move(text.error().message);
        return std::unexpected(std::move(e));
    }
    return std::move(*text);
}

// Reads the flags from the proxy's own mapping without regard to its protocol. Tags come out in a
// fixed order, whatever the order of the keys, and a proxy without any of the flags gives an empty
// list.
std::vector<std::string> proxy_feature_tags(const ProxyEntry& proxy) {
    const Node& mapping = proxy.mapping.plain();
    std::vector<std::string> tags;
    if (is_true_field(mapping, "udp")) tags.emplace_back("UDP");
    const std::string* encoding = mapping.text_field("packet-encoding");
    // Either spelling is enough, and the tag is added once even when both are present. The
    // encoding name ignores case; the flag must be a boolean true.
    if (is_true_field(mapping, "xudp") || (encoding && ascii::iequals(*encoding, "xudp"))) tags.emplace_back("XUDP");
    // Being present is not enough: a "smux" mapping without "enabled: true" gives no tag.
    if (const Node* smux = mapping.plain_get("smux"); smux && smux->is_mapping() && is_true_field(*smux, "enabled")) {
        tags.emplace_back("SMUX");
    }
    if (is_true_field(mapping, "tfo")) tags.emplace_back("TFO");
    return tags;
}

}  // namespace corvent::profile
