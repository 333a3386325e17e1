/*
 * Reads a YAML profile into a Config, stopping at the first problem with a message that says where
 * it is. load_config works in dependency order: proxies and groups fill one set of names, rule
 * providers fill another, and only then are the rules checked against both. Small readers turn
 * nodes into text, integers or flags, so a missing key and a node of the wrong kind look alike
 * unless the caller tests the node itself. The path check and the test hooks from the environment
 * can also be used apart from a load.
 */
#include "config_loader.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <set>

#include "corvent/base/ascii.hpp"
#include "corvent/profile/yaml_io.hpp"
#include "corvent/profile/yaml_node.hpp"
#include "command_line.hpp"
#include "names.hpp"

namespace standin {
namespace {

using corvent::ascii::lower;
using corvent::ascii::upper;
using corvent::profile::Node;
using corvent::profile::NodeKind;

// Numbers are accepted as text, so an unquoted name such as 123 arrives as "123". A null node, a
// list or a mapping gives nullopt, which lets callers pass the result of plain_get without
// checking it first.
std::optional<std::string> text_of(const Node* node) {
    if (node == nullptr) return std::nullopt;
    const Node& plain = node->plain();
    if (plain.kind() == NodeKind::Text || plain.kind() == NodeKind::Number) return plain.scalar_text();
    return std::nullopt;
}

std::optional<std::int64_t> integer_of(const Node* node) {
    const auto text = text_of(node);
    if (!text || text->empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text has to be consumed: "80" gives 80, while "80a", "8.5" and a value too large
    // for 64 bits give nullopt.
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// A missing key reads as false, so a flag whose default is true needs its own test for presence,
// as load_hooks does for "tun-adapter". Text counts as true only when it is exactly "true".
bool bool_of(const Node* node) {
    if (node == nullptr) return false;
    const Node& plain = node->plain();
    if (const auto value = plain.as_bool()) return *value;
    if (const auto* text = plain.as_text()) return *text == "true";
    return false;
}

// The casts to unsigned char are needed because std::isspace is undefined for negative values,
// which bytes of non-ASCII UTF-8 text become where char is signed.
std::string trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// Types accepted in addition to http, socks5, direct and reject. Entries must be lower case,
// because load_proxy folds the type before looking it up.
const std::set<std::string> kDirectTypes = {"ss",   "vmess",  "vless", "trojan", "hysteria", "hysteria2",
                                            "hy2",  "tuic",   "anytls", "hy3",   "fless",    "fraw",
                                            "ssh",  "wireguard"};

// Builds one proxy from its mapping. The type is read first because it decides whether server and
// port are required: direct and reject need neither and skip both. The errors carry no position;
// load_config puts the proxy's index in front.
std::expected<Proxy, std::string> load_proxy(const Node& item) {
    const Node& mapping = item.plain();
    if (!mapping.is_mapping()) return std::unexpected("proxy is not a mapping");
    Proxy proxy;
    const auto type = text_of(mapping.plain_get("type"));
    if (!type) return std::unexpected("missing type");
    // Trimmed and folded before any comparison, so " Socks5 " is treated as "socks5" by
    // is_upstream and by the lookup below.
    proxy.type = lower(trim(*type));
    const auto name = text_of(mapping.plain_get("name"));
    if (!name || name->empty()) return std::unexpected("missing field name");
    proxy.name = *name;
    const bool needs_server = proxy.type != "direct" && proxy.type != "reject";
    if (!proxy.is_upstream() && needs_server && !kDirectTypes.contains(proxy.type)) {
        return std::unexpected("unsupport proxy type: " + proxy.type);
    }
    if (needs_server) {
        const auto server = text_of(mapping.plain_get("server"));
        if (!server || server->empty()) return std::unexpected("missing field server");
        proxy.server = *server;
        const auto port = integer_of(mapping.plain_get("port"));
        // integer_of gives nullopt both for an absent key and for an unusable value, so the node
        // is tested separately to tell "missing field port" from "invalid port".
        if (!mapping.plain_get("port")) return std::unexpected("missing field port");
        // The range is checked before the cast to 16 bits, where 65536 would wrap to 0.
        if (!port || *port < 1 || *port > 65535) return std::unexpected("invalid port");
        proxy.port = static_cast<std::uint16_t>(*port);
    }
    if (const auto username = text_of(mapping.plain_get("username"))) proxy.username = *username;
    if (const auto password = text_of(mapping.plain_get("password"))) proxy.password = *password;
    if (const auto delay = integer_of(mapping.plain_get("x-standin-delay"))) {
        // Out-of-range delays are pulled to the nearest limit and not refused: -5 becomes 0 and
        // 700000 becomes 600000. Clamping in 64 bits first keeps a negative number from turning
        // into a huge unsigned one.
        proxy.delay_ms = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*delay, 0, 600'000));
    }
    proxy.fail = bool_of(mapping.plain_get("x-standin-fail"));
    proxy.down = bool_of(mapping.plain_get("x-standin-down"));
    return proxy;
}

// Expects a word already in lower case; load_config folds it before the call. Nullopt makes the
// caller report an unsupported type.
std::optional<GroupType> group_type(const std::string& word) {
    if (word == "select") return GroupType::Select;
    if (word == "fallback") return GroupType::Fallback;
    if (word == "url-test") return GroupType::UrlTest;
    if (word == "load-balance") return GroupType::LoadBalance;
    if (word == "relay") return GroupType::Relay;
    return std::nullopt;
}

bool valid_cidr(const std::string& payload, bool v6) {
    const auto slash = payload.find('/');
    if (slash == std::string::npos) return false;
    const auto prefix = payload.substr(slash + 1);
    int bits = -1;
    const auto [end, ec] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), bits);
    if (ec != std::errc() || end != prefix.data() + prefix.size()) return false;
    const auto address = parse_ip(payload.substr(0, slash));
    if (!address) return false;
    if (v6 && !address->is_v6()) return false;
    return bits >= 0 && bits <= (address->is_v6() ? 128 : 32);
}

// Fills the caller's provider step by step. After an error it may be half filled, so the caller
// must drop it, as load_config does by returning at once.
std::expected<void, std::string> load_rule_provider(const std::string& name, const Node& node,
                                                    const LoadContext& context, RuleProvider& provider) {
    const Node& mapping = node.plain();
    if (!mapping.is_mapping()) return std::unexpected("rule provider " + name + " is not a mapping");
    provider.name = name;
    const auto type = text_of(mapping.plain_get("type"));
    // A missing type becomes an empty word, which matches no vehicle and ends in the
    // unsupported-type error.
    const std::string vehicle = type ? lower(*type) : "";
    if (vehicle == "http") {
        provider.vehicle = ProviderVehicle::Http;
    } else if (vehicle == "file") {
        provider.vehicle = ProviderVehicle::File;
    } else if (vehicle == "inline") {
        provider.vehicle = ProviderVehicle::Inline;
    } else {
        return std::unexpected("parse rule-provider " + name + " error: unsupported vehicle type: " + vehicle);
    }
    if (const auto behavior = text_of(mapping.plain_get("behavior"))) provider.behavior = lower(*behavior);
    if (const auto format = text_of(mapping.plain_get("format"))) provider.format = lower(*format);
    if (const auto url = text_of(mapping.plain_get("url"))) provider.url = *url;
    // Only the http vehicle requires a url; for the others it is stored if given.
    if (provider.vehicle == ProviderVehicle::Http && provider.url.empty()) {
        return std::unexpected("parse rule-provider " + name + " error: missing url");
    }
    if (const auto path = text_of(mapping.plain_get("path"))) {
        std::filesystem::path resolved = utf8_path(*path);
        // Joined to the work directory before the check, so that the path tested is the same one
        // that gets stored.
        if (resolved.is_relative()) resolved = context.work_dir / resolved;
        if (!is_allowed_path(resolved, context)) {
            return std::unexpected("parse rule-provider " + name +
                                   " error: path is not subpath of home directory or SAFE_PATHS: " + *path);
        }
        // Normalised by text alone, so the file need not exist yet: "rules/../a.yaml" under the
        // work directory is stored as "a.yaml" in that directory.
        provider.path = resolved.lexically_normal();
    } else if (provider.vehicle == ProviderVehicle::File) {
        // A path is optional for http and inline providers, but a file provider has nothing else
        // to read from.
        return std::unexpected("parse rule-provider " + name + " error: missing path");
    }
    if (const Node* payload = mapping.plain_get("payload"); payload != nullptr && payload->plain().is_list()) {
        for (const Node& item : payload->plain().items()) {
            // Entries that are neither text nor a number are skipped without an error, unlike
            // group members and rules, where such an entry fails the load.
            if (const auto text = text_of(&item)) provider.payload.push_back(*text);
        }
    }
    return {};
}

// Splits a rule at its commas and assigns the trimmed fields by position. "geoip, CN, DIRECT,
// no-resolve" gives type GEOIP, payload CN, target DIRECT and no_resolve set. Whether the type is
// known and the target exists is left to load_config, which has the names.
std::expected<Rule, std::string> parse_rule(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        // For the last field comma is npos, and npos minus start is still at least the remaining
        // length, so substr stops at the end of the text. An empty text still yields one empty
        // field, which keeps parts[0] valid.
        parts.push_back(trim(std::string_view(text).substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    Rule rule;
    rule.text = text;
    rule.type = upper(parts[0]);
    // MATCH carries no payload, so its target is the second field and not the third.
    if (rule.type == "MATCH") {
        if (parts.size() < 2) return std::unexpected("format invalid");
        rule.target = parts[1];
        return rule;
    }
    if (parts.size() < 3) return std::unexpected("format invalid");
    rule.payload = parts[1];
    rule.target = parts[2];
    // The size check above makes begin() + 3 valid; with exactly three fields it equals end() and
    // the search finds nothing. The option is matched in lower case only.
    rule.no_resolve = std::find(parts.begin() + 3, parts.end(), "no-resolve") != parts.end();
    return rule;
}

// Group members may only point to groups without forming a loop.
std::optional<std::string> find_loop(const std::vector<Group>& groups) {
    // Depth-first search over the groups. The map points into the vector passed in, so the groups
    // must not move while the search runs.
    std::map<std::string, const Group*> by_name;
    for (const auto& group : groups) by_name[group.name] = &group;
    std::map<std::string, int> state;  // 1 visiting, 2 done
    std::vector<std::string> path;
    std::function<bool(const std::string&)> visit = [&](const std::string& name) {
        state[name] = 1;
        path.push_back(name);
        for (const auto& member : by_name[name]->members) {
            // Members that are proxies or built-in policies lead nowhere and are skipped. This
            // test has to come before the state lookups and the recursive call, because
            // by_name[name] would insert a null pointer for an unknown name and then dereference
            // it.
            if (!by_name.contains(member)) continue;
            // Reaching a group that is still being visited closes a loop. With A containing B and
            // B containing A, visiting A and then B finds A in state 1. The early return leaves
            // path as it is, so the message lists "A B".
            if (state[member] == 1) return true;
            if (state[member] == 0 && visit(member)) return true;
        }
        path.pop_back();
        // Marks the group as finished, so one shared by several parents is searched once and is
        // not mistaken for a loop when it is met again.
        state[name] = 2;
        return false;
    };
    for (const auto& group : groups) {
        // Each group not yet reached is tried as a start, since a loop may not be connected to the
        // first group.
        if (state[group.name] == 0 && visit(group.name)) {
            std::string names;
            for (const auto& name : path) names += (names.empty() ? "" : " ") + name;
            return "loop is detected in ProxyGroup, please check following ProxyGroups: [" + names + "]";
        }
    }
    return std::nullopt;
}

// Splits a path list at the platform's separator. Empty entries are dropped, so doubled or
// trailing separators do no harm, and an unset variable gives an empty list.
std::vector<std::filesystem::path> split_list(const std::optional<std::string>& value) {
    std::vector<std::filesystem::path> entries;
    if (!value) return entries;
#ifdef _WIN32
    const char separator = ';';
#else
    const char separator = ':';
#endif
    std::string_view rest(*value);
    while (!rest.empty()) {
        const auto cut = rest.find(separator);
        const auto entry = rest.substr(0, cut);
        if (!entry.empty()) entries.push_back(utf8_path(std::string(entry)));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return entries;
}

// Changes only the hooks whose keys are present and usable, leaving the others at the values they
// came in with. A missing node, or one that is not a mapping, changes nothing.
void load_hooks(const Node* node, Hooks& hooks) {
    if (node == nullptr || !node->plain().is_mapping()) return;
    const Node& mapping = node->plain();
    if (const auto value = integer_of(mapping.plain_get("start-delay-ms"))) {
        hooks.start_delay_ms = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*value, 0, 60'000));
    }
    if (const auto value = integer_of(mapping.plain_get("exit-after-ms"))) {
        // The optional keeps 0 apart from absent: a value of 0 is stored as a set delay of zero.
        hooks.exit_after_ms = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*value, 0, 600'000));
    }
    if (const auto value = integer_of(mapping.plain_get("exit-code"))) hooks.exit_code = static_cast<int>(*value);
    if (const auto value = integer_of(mapping.plain_get("version-status"))) {
        hooks.version_status = static_cast<int>(*value);
    }
    // This flag and the next can only be switched on here; a false in the profile does not clear
    // one that is already set.
    hooks.no_controller = hooks.no_controller || bool_of(mapping.plain_get("no-controller"));
    hooks.check_hang = hooks.check_hang || bool_of(mapping.plain_get("check-hang"));
    // The default is true and bool_of reads a missing key as false, so the value is taken only
    // when the key exists.
    if (const Node* announce = mapping.plain_get("tun-adapter")) hooks.tun_adapter = bool_of(announce);
}

}  // namespace

const char* mode_word(Mode mode) {
    switch (mode) {
        case Mode::Rule: return "rule";
        case Mode::Global: return "global";
        case Mode::Direct: return "direct";
    }
    // Reached only for a value outside the enumerators; it keeps every path returning a valid
    // string.
    return "rule";
}

// Ignores case. An unknown word returns false and leaves mode untouched, so the caller's previous
// value survives.
bool parse_mode(std::string_view word, Mode& mode) {
    const std::string folded = lower(std::string(word));
    if (folded == "rule") mode = Mode::Rule;
    else if (folded == "global") mode = Mode::Global;
    else if (folded == "direct") mode = Mode::Direct;
    else return false;
    return true;
}

// Tells whether a path lies in the work directory or under one of the safe paths, by comparing
// normalised text without following links on disk. context.work_dir has to be absolute: a relative
// one leaves the candidate relative, and that never compares as inside the absolute root.
bool is_allowed_path(const std::filesystem::path& path, const LoadContext& context) {
    const auto inside = [](const std::filesystem::path& candidate, const std::filesystem::path& root) {
        const auto normal = candidate.lexically_normal();
        const auto base = std::filesystem::absolute(root).lexically_normal();
        const auto relative = normal.lexically_relative(base);
        // A path inside the root has a relative form that does not begin with "..". For root /w,
        // "/w/a/../b" gives "b" and passes, while "/w/../x" gives "../x" and fails. The root
        // itself gives "." and passes. An empty result means that no relative form exists, as
        // between two Windows drives.
        return !relative.empty() && *relative.begin() != "..";
    };
    const auto absolute = path.is_relative() ? context.work_dir / path : path;
    if (inside(absolute, context.work_dir)) return true;
    return std::any_of(context.safe_paths.begin(), context.safe_paths.end(),
                       [&](const auto& root) { return inside(absolute, root); });
}

// Overwrites each hook whose variable holds a number and leaves the rest. Unlike load_hooks it can
// also clear the two flags, since a 0 is assigned and not combined with the old value. Where both
// set the same number, the later call wins.
void apply_environment_hooks(Hooks& hooks) {
    // An unset or empty variable, or one that is not entirely a decimal integer, is treated as
    // absent and not as an error.
    const auto number = [](const char* name) -> std::optional<std::int64_t> {
        const auto value = environment_value(name);
        if (!value || value->empty()) return std::nullopt;
        std::int64_t parsed = 0;
        const std::string_view text(*value);
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return parsed;
    };
    if (const auto value = number("STANDIN_START_DELAY_MS")) {
        hooks.start_delay_ms = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*value, 0, 60'000));
    }
    if (const auto value = number("STANDIN_EXIT_AFTER_MS")) {
        hooks.exit_after_ms = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*value, 0, 600'000));
    }
    if (const auto value = number("STANDIN_EXIT_CODE")) hooks.exit_code = static_cast<int>(*value);
    if (const auto value = number("STANDIN_VERSION_STATUS")) hooks.version_status = static_cast<int>(*value);
    if (const auto value = number("STANDIN_NO_CONTROLLER")) hooks.no_controller = *value != 0;
    if (const auto value = number("STANDIN_CHECK_HANG")) hooks.check_hang = *value != 0;
}

std::vector<std::filesystem::path> safe_paths_from_environment() { return split_list(environment_value("SAFE_PATHS")); }

// Validates the profile and builds the Config in one pass over its sections. Keys it does not look
// up are ignored, and an error returns no partial Config.
std::expected<Config, std::string> load_config(const std::string& text, const LoadContext& context) {
    auto document = corvent::profile::read_document(text);
    if (!document) return std::unexpected("yaml: " + document.error().message);
    const Node& root = document->plain();
    if (!root.is_mapping()) return std::unexpected("profile root is not a mapping");

    Config config;
    load_hooks(root.plain_get("x-standin"), config.hooks);

    if (const Node* port = root.plain_get("mixed-port")) {
        // Port 0 is valid and means no port: mixed_port stays unset. Text, negative numbers and
        // anything above 65535 are refused.
        const auto value = integer_of(port);
        if (!value || *value < 0 || *value > 65535) return std::unexpected("invalid mixed-port");
        if (*value > 0) config.mixed_port = static_cast<std::uint16_t>(*value);
    }
    if (const auto controller = text_of(root.plain_get("external-controller")); controller && !controller->empty()) {
        // Only the port is kept and the host part is ignored. Searching from the right lets the
        // host itself contain colons; ":9090" gives 9090.
        const auto colon = controller->rfind(':');
        std::int64_t port = -1;
        if (colon != std::string::npos) {
            const auto digits = controller->substr(colon + 1);
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
            // from_chars accepts a leading number, so "90x" would leave 90 in port; resetting it
            // to -1 sends it to the same error as a missing colon. Port 0 again leaves the setting
            // unset.
            if (ec != std::errc() || end != digits.data() + digits.size()) port = -1;
        }
        if (port < 0 || port > 65535) return std::unexpected("invalid external-controller: " + *controller);
        if (port > 0) config.controller_port = static_cast<std::uint16_t>(port);
    }
    if (const auto secret = text_of(root.plain_get("secret"))) config.secret = *secret;
    if (const auto mode = text_of(root.plain_get("mode"))) {
        if (!parse_mode(*mode, config.mode)) return std::unexpected("invalid mode: " + *mode);
    }
    if (const auto level = text_of(root.plain_get("log-level"))) {
        // Folded here, whereas parse_mode above does its own folding.
        if (!parse_log_level(lower(*level), config.log_level)) return std::unexpected("invalid log-level: " + *level);
    }
    if (const Node* tun = root.plain_get("tun"); tun != nullptr && tun->plain().is_mapping()) {
        config.tun_enabled = bool_of(tun->plain().plain_get("enable"));
    }
    if (const Node* hosts = root.plain_get("hosts"); hosts != nullptr && hosts->plain().is_mapping()) {
        const Node& mapping = hosts->plain();
        for (std::size_t i = 0; i < mapping.size(); ++i) {
            const auto name = text_of(&mapping.key_at(i));
            const Node& value = mapping.value_at(i).plain();
            std::optional<std::string> address = text_of(&value);
            // A host may map to a list, of which only the first entry is used. An empty list gives
            // no address, and the entry is then skipped without an error.
            if (!address && value.is_list() && !value.empty()) address = text_of(&value.items().front());
            // Keys are stored in lower case, so lookups must fold the name too. Names that differ
            // only in case share one entry, and the later one wins.
            if (name && address) config.hosts[lower(*name)] = *address;
        }
    }

    // Proxies and groups share this one namespace. Seeding it with the built-in policies lets
    // rules and groups refer to them and makes a profile that reuses such a name fail as a
    // duplicate.
    std::set<std::string> names = {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE", "GLOBAL"};
    if (const Node* proxies = root.plain_get("proxies")) {
        if (!proxies->plain().is_list()) return std::unexpected("proxies is not a list");
        std::size_t index = 0;
        for (const Node& item : proxies->plain().items()) {
            auto proxy = load_proxy(item);
            if (!proxy) return std::unexpected("proxy " + std::to_string(index) + ": " + proxy.error());
            // Inserted before the move below, which would leave the name unspecified.
            if (!names.insert(proxy->name).second) {
                return std::unexpected("proxy " + proxy->name + " is the duplicate name");
            }
            config.proxies.push_back(std::move(*proxy));
            ++index;
        }
    }

    if (const Node* groups = root.plain_get("proxy-groups")) {
        if (!groups->plain().is_list()) return std::unexpected("proxy-groups is not a list");
        std::size_t index = 0;
        for (const Node& item : groups->plain().items()) {
            // The index is advanced while building the prefix, so every error for this group
            // carries its position, counted from 0.
            const std::string prefix = "proxy group[" + std::to_string(index++) + "]: ";
            const Node& mapping = item.plain();
            if (!mapping.is_mapping()) return std::unexpected(prefix + "not a mapping");
            Group group;
            const auto name = text_of(mapping.plain_get("name"));
            if (!name || name->empty()) return std::unexpected(prefix + "missing field name");
            group.name = *name;
            const auto type_word = text_of(mapping.plain_get("type"));
            // A missing type and an unknown one both end in nullopt and share the error below,
            // which shows an empty word when the type is missing.
            const auto type = type_word ? group_type(lower(*type_word)) : std::nullopt;
            if (!type) return std::unexpected(prefix + "unsupported type: " + type_word.value_or(""));
            group.type = *type;
            if (const Node* members = mapping.plain_get("proxies"); members != nullptr && members->plain().is_list()) {
                for (const Node& member : members->plain().items()) {
                    const auto text = text_of(&member);
                    if (!text) return std::unexpected(prefix + "member is not text");
                    group.members.push_back(*text);
                }
            }
            // Covers a missing list, a value that is not a list and an empty list alike, as each
            // leaves members empty.
            if (group.members.empty()) return std::unexpected(prefix + "`use` or `proxies` missing");
            group.empty_fallback = text_of(mapping.plain_get("empty-fallback"));
            group.fail_closed = bool_of(mapping.plain_get("fail-closed"));
            if (!names.insert(group.name).second) {
                return std::unexpected("proxy group " + group.name + " is the duplicate name");
            }
            config.groups.push_back(std::move(group));
        }
        // References are checked in a second pass because a group may name one declared further
        // down; by now every proxy and group name is in the set.
        index = 0;
        for (const auto& group : config.groups) {
            const std::string prefix = "proxy group[" + std::to_string(index++) + "]: ";
            for (const auto& member : group.members) {
                // GLOBAL is in the set to reserve the name, but it cannot be a member, so it is
                // excluded by hand.
                if (!names.contains(member) || member == "GLOBAL") {
                    return std::unexpected(prefix + "'" + member + "' not found");
                }
            }
            if (group.empty_fallback && !names.contains(*group.empty_fallback)) {
                return std::unexpected(prefix + "'" + *group.empty_fallback + "' not found");
            }
        }
        // Runs after the member check, so an unknown member is reported before a loop.
        if (const auto loop = find_loop(config.groups)) return std::unexpected(*loop);
    }

    // Collected before the rules, because a RULE-SET rule is valid only if its payload names one
    // of these providers.
    std::set<std::string> provider_names;
    if (const Node* providers = root.plain_get("rule-providers")) {
        if (!providers->plain().is_mapping()) return std::unexpected("rule-providers is not a mapping");
        const Node& mapping = providers->plain();
        for (std::size_t i = 0; i < mapping.size(); ++i) {
            const auto name = text_of(&mapping.key_at(i));
            if (!name) return std::unexpected("rule provider name is not text");
            RuleProvider provider;
            if (auto loaded = load_rule_provider(*name, mapping.value_at(i), context, provider); !loaded) {
                return std::unexpected(loaded.error());
            }
            provider_names.insert(*name);
            config.rule_providers.push_back(std::move(provider));
        }
    }

    bool needs_geoip = false;
    bool needs_geosite = false;
    if (const Node* rules = root.plain_get("rules")) {
        if (!rules->plain().is_list()) return std::unexpected("rules is not a list");
        std::size_t index = 0;
        for (const Node& item : rules->plain().items()) {
            const auto text = text_of(&item);
            // Built before the text check, hence value_or: an entry that is not text is reported
            // with empty brackets but still with its index.
            const std::string prefix = "rules[" + std::to_string(index++) + "] [" + text.value_or("") + "] error: ";
            if (!text) return std::unexpected(prefix + "rule is not text");
            auto rule = parse_rule(*text);
            if (!rule) return std::unexpected(prefix + rule.error());
            static const std::set<std::string> kTypes = {"MATCH",   "DOMAIN",   "DOMAIN-SUFFIX", "DOMAIN-KEYWORD",
                                                         "IP-CIDR", "IP-CIDR6", "GEOIP",         "GEOSITE",
                                                         "RULE-SET"};
            if (!kTypes.contains(rule->type)) return std::unexpected(prefix + "unsupported rule type: " + rule->type);
            // A target may be a proxy, a group or a built-in policy other than GLOBAL, and the
            // comparison is case-sensitive.
            if (!names.contains(rule->target) || rule->target == "GLOBAL") {
                return std::unexpected(prefix + "proxy [" + rule->target + "] not found");
            }
            if ((rule->type == "IP-CIDR" || rule->type == "IP-CIDR6") &&
                !valid_cidr(rule->payload, rule->type == "IP-CIDR6")) {
                return std::unexpected(prefix + "invalid CIDR: " + rule->payload);
            }
            if (rule->type == "RULE-SET" && !provider_names.contains(rule->payload)) {
                return std::unexpected(prefix + "rule set " + rule->payload + " not found");
            }
            // Only noted here and tested after the loop, so a faulty rule is reported ahead of a
            // missing geodata file and each file is looked up at most once.
            needs_geoip = needs_geoip || rule->type == "GEOIP";
            needs_geosite = needs_geosite || rule->type == "GEOSITE";
            config.rules.push_back(std::move(*rule));
        }
    }
    // There is nothing to download from: geodata must already be in the work
    // directory, as the product puts it there.
    if (needs_geoip && !std::filesystem::exists(context.work_dir / "GEOIP.metadb")) {
        return std::unexpected("can't initial GeoIP: can't download MMDB: no network in the stand-in");
    }
    // Tested second, so when both files are needed and absent the GeoIP error is the one returned.
    if (needs_geosite && !std::filesystem::exists(context.work_dir / "GEOSITE.dat")) {
        return std::unexpected("can't initial GeoSite: can't download GeoSite.dat: no network in the stand-in");
    }
    return config;
}

}  // namespace standin
