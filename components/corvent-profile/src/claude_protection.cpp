/*
 * Replaces the "Claude" select group of a profile with a fallback group holding only the planned
 * primary and backup exits. apply_claude_protection normalizes and validates the plan, has
 * parse_unprotected_profile put back any original group stored under the marker, checks the
 * candidates of that group, then swaps in the new group and writes the document. claude_candidates
 * runs the same parsing and checking but only returns the names. Failures travel as message text
 * in std::expected, while a profile without such a group yields an empty optional that only the
 * enabled apply path turns into an error.
 */
#include "corvent/profile/claude_protection.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
#include <utility>

#include "corvent/base/ascii.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/profile/profile.hpp"
#include "corvent/profile/text.hpp"
#include "corvent/profile/yaml_io.hpp"

namespace corvent::profile {
namespace {

constexpr std::string_view kGroupName = "Claude";
constexpr std::string_view kHealthCheckUrl = "https://www.gstatic.com/generate_204";

constexpr std::string_view kNoPrimary = "请选择 Claude 主出口";
constexpr std::string_view kBackupIsPrimary = "备用出口不能与主出口相同";
constexpr std::string_view kUnreadableProfile = "订阅配置格式不正确";
constexpr std::string_view kBrokenMarker = "Claude 保护配置损坏";
constexpr std::string_view kGroupsMalformed = "策略组格式不正确";
constexpr std::string_view kGroupRepeated = "Claude 策略组重复";
constexpr std::string_view kGroupTypeUnsupported = "Claude 策略组类型不受支持";
constexpr std::string_view kDynamicMembers = "Claude 动态候选组暂不支持保护";
constexpr std::string_view kNoCandidateList = "Claude 候选列表缺失";
constexpr std::string_view kCandidateNameInvalid = "Claude 候选名称无效";
constexpr std::string_view kCandidateIsPolicyOrGroup = "Claude 候选包含直连或嵌套策略组";
constexpr std::string_view kCandidateProxyAmbiguous = "Claude 候选节点缺失或重名";
constexpr std::string_view kCandidateIsDirect = "Claude 候选不能是直连节点";
constexpr std::string_view kCandidateProtocolUnsupported = "Claude 候选节点协议不受支持";
constexpr std::string_view kCandidateIsInfoNode = "Claude 候选包含信息节点";
constexpr std::string_view kCandidateRepeated = "Claude 候选重复";
constexpr std::string_view kNoClaudeGroup = "订阅没有 Claude 策略组";
constexpr std::string_view kRenderFailedPrefix = "Claude 保护配置生成失败: ";

constexpr std::array<std::string_view, 5> kDirectLikeTypes = {"pass", "direct", "reject", "compatible",
                                                               "reject-drop"};

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), value) != words.end();
}

bool is_claude_group(const Node& group) {
    const std::string* name = group.text_field("name");
    return name && *name == kGroupName;
}

// "use" that names providers, or an include-all flag: members chosen at run time.
bool takes_dynamic_members(const Node& group) {
    if (const Node* use = group.get("use")) {
        // A null value or an empty list names no provider, so "use: []" does not make the group
        // dynamic.
        const bool empty_list = use->is_list() && use->empty();
        if (!use->is_null() && !empty_list) return true;
    }
    for (std::string_view key : {"include-all", "include-all-proxies", "include-all-providers"}) {
        const Node* value = group.get(key);
        if (value && value->is_plain_true()) return true;
    }
    return false;
}

// Replaces the first "Claude" group of `groups` in place; false when none.
std::expected<bool, std::string> replace_claude_group(Node& groups, Node replacement) {
    for (Node& item : groups.items()) {
        Node& group = item.plain();
        if (!group.is_mapping()) return fail(kGroupsMalformed);
        if (is_claude_group(group)) {
            // The assignment goes to item, not to the mapping seen through plain(), so the whole
            // list entry is exchanged. Entries after this one are left unexamined.
            item = std::move(replacement);
            return true;
        }
    }
    return false;
}

}  // namespace

json::Json to_json(const ClaudeProtectionPlan& plan) {
    json::Json out = json::Json::object();
    out["enabled"] = plan.enabled;
    // An unset exit is written as null, so the object has the same three keys for every plan.
    out["primary"] = plan.primary ? json::Json(*plan.primary) : json::Json(nullptr);
    out["backup"] = plan.backup ? json::Json(*plan.backup) : json::Json(nullptr);
    return out;
}

std::expected<ClaudeProtectionPlan, json::JsonError> plan_from_json(const json::Json& value) {
    if (!value.is_object()) return std::unexpected(json::JsonError{"Claude protection plan is not an object"});
    auto enabled = json::get_bool(value, "enabled");
    if (!enabled) return std::unexpected(enabled.error());
    auto primary = json::get_optional_string(value, "primary");
    if (!primary) return std::unexpected(primary.error());
    auto backup = json::get_optional_string(value, "backup");
    if (!backup) return std::unexpected(backup.error());
    // The names are taken as stored, blanks included; the methods that compare them with node
    // names normalize first.
    return ClaudeProtectionPlan{*enabled, std::move(*primary), std::move(*backup)};
}

// Turns a blank name into no exit at all, so later code needs to test only for presence: " HK 1 "
// becomes "HK 1" and "  " becomes nullopt.
std::optional<std::string> normalize_exit_name(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    const std::string_view trimmed = trim(*name);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

ClaudeProtectionPlan ClaudeProtectionPlan::normalized() const {
    return ClaudeProtectionPlan{enabled, normalize_exit_name(primary), normalize_exit_name(backup)};
}

// Compares the exits exactly as they stand, so it belongs after normalized(): otherwise "A" and "
// A" would pass as two different exits. A disabled plan is valid whatever its exits are.
std::expected<void, std::string> ClaudeProtectionPlan::validate() const {
    if (!enabled) return {};
    if (!primary) return fail(kNoPrimary);
    if (backup && *backup == *primary) return fail(kBackupIsPrimary);
    return {};
}

// Looks up the trimmed exits in `names` by exact match and returns the absent ones, primary first.
// Unset exits are not reported.
std::vector<std::string> ClaudeProtectionPlan::missing_exits(const std::vector<std::string>& names) const {
    const ClaudeProtectionPlan plan = normalized();
    std::vector<std::string> missing;
    for (const auto& exit : {plan.primary, plan.backup}) {
        if (exit && std::find(names.begin(), names.end(), *exit) == names.end()) missing.push_back(*exit);
    }
    return missing;
}

// Keeps the exits that are still candidates, primary before backup, because a fallback group
// prefers its earlier members. With candidates A and B, primary B and backup C, the result is just
// B.
std::vector<std::string> ClaudeProtectionPlan::group_members(const std::vector<std::string>& candidates) const {
    const ClaudeProtectionPlan plan = normalized();
    std::vector<std::string> members;
    for (const auto& exit : {plan.primary, plan.backup}) {
        if (exit && std::find(candidates.begin(), candidates.end(), *exit) != candidates.end()) {
            members.push_back(*exit);
        }
    }
    // When neither exit is left, the group refuses connections instead of sending them out through
    // an exit the plan did not choose.
    if (members.empty()) members.emplace_back("REJECT");
    return members;
}

// Matches by substring, so a marker counts anywhere in the name. The Chinese markers are searched
// in the name as given, the English ones in a lowercase copy, so "EXPIRE" matches too.
bool is_info_node(std::string_view name) {
    for (std::string_view marker : {"剩余流量", "套餐到期", "到期时间"}) {
        if (name.find(marker) != std::string_view::npos) return true;
    }
    const std::string lower = ascii::lower(name);
    for (std::string_view marker : {"traffic", "expire", "remaining"}) {
        if (lower.find(marker) != std::string::npos) return true;
    }
    return false;
}

Node claude_fallback_group(const std::vector<std::string>& members) {
    Node proxies = Node::list();
    // The order of members is kept, since it carries the primary-before-backup preference.
    for (const std::string& member : members) proxies.push_back(Node::text(member));
    Node group = Node::mapping();
    group.append(Node::text("name"), Node::text(std::string(kGroupName)));
    group.append(Node::text("type"), Node::text("fallback"));
    group.append(Node::text("proxies"), std::move(proxies));
    group.append(Node::text("url"), Node::text(std::string(kHealthCheckUrl)));
    group.append(Node::text("interval"), Node::number(600));
    group.append(Node::text("timeout"), Node::number(5000));
    group.append(Node::text("max-failed-times"), Node::number(2));
    group.append(Node::text("lazy"), Node::boolean(true));
    // This is the status the generate_204 address answers with; another reply, such as a login
    // page sent with 200, does not count as healthy.
    group.append(Node::text("expected-status"), Node::text("204"));
    group.append(Node::text("empty-fallback"), Node::text("REJECT"));
    group.append(Node::text("fail-closed"), Node::boolean(true));
    return group;
}

// Returns the root mapping as it was before protection. Without the marker the root comes back as
// read; with it, the stored group takes the place of the current "Claude" group and the marker is
// gone.
std::expected<Node, std::string> parse_unprotected_profile(std::string_view profile_text) {
    auto document = read_document(profile_text);
    if (!document || !document->plain().is_mapping()) return fail(kUnreadableProfile);
    Node root = std::move(document->plain());

    // Removing the marker first keeps it out of every successful result, so a profile rendered
    // from this root carries no stale copy of the group.
    std::optional<Node> marker = root.remove(kClaudeProtectionMarker);
    if (!marker) return root;
    const Node* stored = marker->plain().is_mapping() ? marker->plain().plain_get("group") : nullptr;
    if (!stored || !stored->is_mapping()) return fail(kBrokenMarker);
    // `stored` is a const pointer into the marker, so the group is copied here before it can be
    // moved into the list.
    Node original = *stored;

    Node* groups = root.get("proxy-groups");
    // A marker promises a group to put back, so a missing or empty group list means the two no
    // longer belong together. The same holds below when no group has the expected name.
    if (!groups || !groups->plain().is_list() || groups->plain().empty()) return fail(kBrokenMarker);
    auto replaced = replace_claude_group(groups->plain(), std::move(original));
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    if (!*replaced) return fail(kBrokenMarker);
    return root;
}

// Has three outcomes: an empty optional when there are no groups or none named exactly "Claude",
// an error when that group cannot be protected, and otherwise its member names in their listed
// order.
std::expected<CandidateList, std::string> validate_claude_candidates(const Node& root) {
    const Node* groups_node = root.plain_get("proxy-groups");
    if (!groups_node || groups_node->is_null()) return CandidateList{};
    const Node& groups = *groups_node;
    if (!groups.is_list()) return fail(kGroupsMalformed);
    // The whole list is checked before the search, so a malformed entry is refused even when it
    // stands after the "Claude" group.
    for (const Node& item : groups.items()) {
        if (!item.plain().is_mapping()) return fail(kGroupsMalformed);
    }

    const Node* claude = nullptr;
    for (const Node& item : groups.items()) {
        if (!is_claude_group(item.plain())) continue;
        // replace_claude_group changes only the first match, so a second group of that name would
        // stay in the profile unprotected.
        if (claude) return fail(kGroupRepeated);
        claude = &item.plain();
    }
    if (!claude) return CandidateList{};

    const std::string* type = claude->text_field("type");
    if (!type || *type != "select") return fail(kGroupTypeUnsupported);
    if (takes_dynamic_members(*claude)) return fail(kDynamicMembers);
    const Node* members = claude->plain_get("proxies");
    if (!members || !members->is_list() || members->empty()) return fail(kNoCandidateList);

    // The set includes the "Claude" group's own name, so a group that lists itself is refused as
    // nested.
    std::set<std::string, std::less<>> group_names;
    for (const Node& item : groups.items()) {
        if (const std::string* name = item.plain().text_field("name")) group_names.insert(*name);
    }
    const Node* proxies_node = root.plain_get("proxies");
    const std::span<const Node> proxies =
        proxies_node && proxies_node->is_list() ? proxies_node->items() : std::span<const Node>();
    // A proxy matches a member named like it as written or once trimmed.
    struct Matches {
        std::size_t count = 0;
        const Node* first = nullptr;
    };
    // The keys are views into names owned by `root`, so the map is usable only while the tree
    // stays unchanged.
    std::unordered_map<std::string_view, Matches> by_name;
    for (const Node& item : proxies) {
        const Node& proxy = item.plain();
        const std::string* proxy_name = proxy.is_mapping() ? proxy.text_field("name") : nullptr;
        if (!proxy_name) continue;
        const std::string_view trimmed = trim(*proxy_name);
        // A proxy named " A " is counted under both " A " and "A", while one named "A" is counted
        // once because of the break below. With both present, member "A" has two matches and is
        // ambiguous, but member " A " has one.
        for (std::string_view key : {std::string_view(*proxy_name), trimmed}) {
            Matches& matches = by_name[key];
            if (matches.count++ == 0) matches.first = &proxy;
            if (trimmed == *proxy_name) break;
        }
    }

    std::vector<std::string> candidates;
    for (const Node& member : members->items()) {
        const std::string* name = member.plain().as_text();
        if (!name || trim(*name).empty()) return fail(kCandidateNameInvalid);
        // Policy names are compared trimmed and in upper case, so " direct " is refused too; group
        // names must match exactly.
        if (is_reserved_name(ascii::upper(trim(*name))) || group_names.contains(*name)) {
            return fail(kCandidateIsPolicyOrGroup);
        }
        const auto found = by_name.find(*name);
        if (found == by_name.end() || found->second.count != 1) return fail(kCandidateProxyAmbiguous);
        const std::string* proxy_type = found->second.first->text_field("type");
        const std::string_view trimmed_type = proxy_type ? trim(*proxy_type) : std::string_view();
        // Tested before the protocol table, which holds none of these words, so such a proxy gets
        // its own message instead of the general one about protocols. A missing type becomes an
        // empty word and fails at the next check.
        if (one_of(ascii::lower(trimmed_type), kDirectLikeTypes)) return fail(kCandidateIsDirect);
        if (!parse_proxy_protocol(trimmed_type).recognised()) return fail(kCandidateProtocolUnsupported);
        if (is_info_node(*name)) return fail(kCandidateIsInfoNode);
        candidates.push_back(*name);
    }
    std::set<std::string_view> seen;
    // Runs once every member has passed, so a more specific error about a single candidate is
    // reported ahead of a repetition.
    for (const std::string& candidate : candidates) {
        if (!seen.insert(candidate).second) return fail(kCandidateRepeated);
    }
    return CandidateList{std::move(candidates)};
}

std::expected<std::string, std::string> render_profile_text(const Node& root) {
    auto text = write_document(root);
    if (!text) return std::unexpected(std::string(kRenderFailedPrefix) + text.error().message);
    return std::move(*text);
}

std::expected<CandidateList, std::string> claude_candidates(std::string_view profile_bytes) {
    // The reader refuses text that is not UTF-8 as unreadable.
    auto root = parse_unprotected_profile(profile_bytes);
    if (!root) return std::unexpected(std::move(root.error()));
    return validate_claude_candidates(*root);
}

std::expected<std::string, std::string> apply_claude_protection(std::string_view profile_bytes,
                                                                const ClaudeProtectionPlan& plan) {
    // Trimming comes before validation, so a primary of only blanks counts as missing and exits
    // that differ only in surrounding blanks count as equal.
    const ClaudeProtectionPlan normalized = plan.normalized();
    if (auto valid = normalized.validate(); !valid) return std::unexpected(std::move(valid.error()));
    // A plain text search decides whether parsing is needed. Without a hit the bytes are returned
    // as they came, with layout and comments intact; a hit in an unrelated place only costs a
    // parse and a rewrite.
    if (!normalized.enabled && profile_bytes.find(kClaudeProtectionMarker) == std::string_view::npos) {
        // Passed through unread, so checked here; the reader checks the rest.
        if (!utf::is_valid_utf8(profile_bytes)) return fail(kUnreadableProfile);
        return std::string(profile_bytes);
    }
    auto root = parse_unprotected_profile(profile_bytes);
    if (!root) return std::unexpected(std::move(root.error()));
    // Switching protection off needs only the restored group, so a profile whose candidates would
    // be refused can still be unprotected.
    if (!normalized.enabled) return render_profile_text(*root);

    auto candidates = validate_claude_candidates(*root);
    if (!candidates) return std::unexpected(std::move(candidates.error()));
    // The outer layer holds a failed check, the inner one the absence of the group. Absence is
    // acceptable when listing candidates, but an enabled plan has nothing to act on.
    if (!*candidates) return fail(kNoClaudeGroup);
    Node group = claude_fallback_group(normalized.group_members(**candidates));

    Node* groups = root->get("proxy-groups");
    if (!groups || !groups->plain().is_list()) return fail(kNoClaudeGroup);
    auto replaced = replace_claude_group(groups->plain(), std::move(group));
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    if (!*replaced) return fail(kNoClaudeGroup);
    return render_profile_text(*root);
}

}  // namespace corvent::profile
