/*
 * Checks saved node choices against a parsed profile: whether they still hold, which node they
 * lead to, what stands in for them and which were lost. A choice maps a group name to a member
 * name and, outside GLOBAL, counts only while a select group of that name lists the member. The
 * functions keep no state and change none of their inputs, so the order of calls is free. The
 * overloads taking profile text parse it first and give an empty result when that fails.
 */
#include "corvent/client_runtime/selection_rules.hpp"

#include <algorithm>
#include <array>

#include "corvent/base/ascii.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/profile/text.hpp"

namespace corvent::client_runtime {

namespace {

using profile::GroupEntry;
using profile::ParsedProfile;

// The fallback display name of profiles the connection rules parse.
constexpr std::string_view kProfileFallbackName = "quendara";
// Saved chains that nest groups this deep resolve to nothing.
constexpr std::size_t kMaxSavedLevels = 6;
constexpr std::size_t kMaxLostNames = 5;

// Words of the entries subscriptions add to show remaining traffic, plan
// expiry and traffic reset; they are no nodes to connect through.
constexpr std::array<std::string_view, 3> kTrafficNoticeWords = {"剩余流量", "套餐到期", "流量重置"};

constexpr std::string_view kLostNoticeOpening = "你之前选的节点";
constexpr std::string_view kLostNoticeClosing = "已不在更新后的订阅里，已改用订阅默认节点，请到节点页重新选择。";

bool is_proxy_name(const ParsedProfile& profile, std::string_view name) {
    return std::ranges::any_of(profile.proxies, [&](const auto& proxy) { return proxy.name == name; });
}

bool is_group_name(const ParsedProfile& profile, std::string_view name) {
    return std::ranges::any_of(profile.groups, [&](const GroupEntry& group) { return group.name == name; });
}

bool lists(const GroupEntry& group, std::string_view node) {
    return std::ranges::find(group.members, node) != group.members.end();
}

// Claude protection owns a "Claude" group the profile runs as fallback.
bool claude_group_is_protected(const ParsedProfile& profile) {
    return std::ranges::any_of(profile.groups, [](const GroupEntry& group) {
        return group.name == "Claude" && ascii::iequals(group.group_type, "fallback");
    });
}

}  // namespace

// Text that is not valid UTF-8 is turned away before the parser sees it. That and a parse failure
// both come back as nullopt, without a reason.
std::optional<ParsedProfile> parse_runtime_profile(std::string_view text) {
    if (!utf::is_valid_utf8(text)) return std::nullopt;
    auto parsed = profile::parse_profile(text, std::nullopt, kProfileFallbackName);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

bool is_select_group(const GroupEntry& group) { return ascii::iequals(group.group_type, "select"); }

// Membership alone is checked, so the node may be a proxy, another group or a word such as DIRECT.
// Where groups share a name, one matching select group is enough.
bool is_select_member(const ParsedProfile& profile, std::string_view group, std::string_view node) {
    return std::ranges::any_of(profile.groups, [&](const GroupEntry& entry) {
        return entry.name == group && is_select_group(entry) && lists(entry, node);
    });
}

bool is_valid_selection(const ParsedProfile& profile, std::string_view group, std::string_view node) {
    // GLOBAL needs no entry among the profile's groups; it may point at whatever proxy or group
    // the profile defines.
    if (group == "GLOBAL") return is_proxy_name(profile, node) || is_group_name(profile, node);
    return is_select_member(profile, group, node);
}

// Follows the saved choices from group to group until one names no group. If A is saved as B, and
// group B as hk1, the path is (A, B), (B, hk1) and the leaf is hk1. One missing or outdated choice
// on the way voids the whole path.
std::optional<SavedPath> resolve_saved_path(const ParsedProfile& profile, std::string_view start_group,
                                            const SelectionMap& selections) {
    SavedPath saved;
    std::string group(start_group);
    std::size_t levels = 0;
    for (;;) {
        const auto choice = selections.find(group);
        if (choice == selections.end()) return std::nullopt;
        const std::string& node = choice->second;
        if (!is_select_member(profile, group, node)) return std::nullopt;
        saved.path.push_back(GroupNode{group, node});
        if (!is_group_name(profile, node)) break;
        group = node;
        // Counts the hops into a further group: after five hops a sixth pair may still end in a
        // node, but a sixth hop gives nullopt. This also ends groups that choose each other in a
        // circle.
        if (++levels >= kMaxSavedLevels) return std::nullopt;
    }
    saved.leaf = saved.path.back().node;
    // Being listed in a group does not make the leaf a proxy, so built-in targets and traffic
    // notices are ruled out here.
    if (saved.leaf == "DIRECT" || saved.leaf == "REJECT" || is_traffic_notice_node(saved.leaf)) return std::nullopt;
    return saved;
}

// A valid saved choice wins; otherwise the first member of the select group stands in. A name with
// neither, such as a select group without members, gets no entry, so callers must expect missing
// keys.
SelectionMap effective_selections(const ParsedProfile& profile, const SelectionMap& selections,
                                  const std::vector<std::string>& groups) {
    SelectionMap result;
    for (const std::string& name : groups) {
        if (const auto saved = selections.find(name);
            saved != selections.end() && is_valid_selection(profile, name, saved->second)) {
            result[name] = saved->second;
            continue;
        }
        const auto group = std::ranges::find_if(
            profile.groups, [&](const GroupEntry& entry) { return entry.name == name && is_select_group(entry); });
        if (group != profile.groups.end() && !group->members.empty()) result[name] = group->members.front();
    }
    return result;
}

bool is_traffic_notice_node(std::string_view name) {
    return std::ranges::any_of(kTrafficNoticeWords,
                               [&](std::string_view word) { return name.find(word) != std::string_view::npos; });
}

// Pairs keep the profile's order of groups and members. Members that name no proxy, nested groups
// for instance, are left out, and repeated pairs appear once.
std::vector<GroupNode> select_pairs(const ParsedProfile& profile) {
    std::vector<GroupNode> pairs;
    for (const GroupEntry& group : profile.groups) {
        if (!is_select_group(group)) continue;
        for (const std::string& member : group.members) {
            GroupNode pair{group.name, member};
            if (is_proxy_name(profile, member) && std::ranges::find(pairs, pair) == pairs.end()) {
                pairs.push_back(std::move(pair));
            }
        }
    }
    return pairs;
}

std::vector<GroupNode> select_pairs(std::string_view profile_text) {
    const auto profile = parse_runtime_profile(profile_text);
    return profile ? select_pairs(*profile) : std::vector<GroupNode>{};
}

std::vector<std::string> lost_selection_names(const ParsedProfile& profile, const SelectionMap& selections,
                                              const std::set<std::string>& skipped_groups) {
    const bool claude_protected = claude_group_is_protected(profile);
    std::vector<std::string> lost;
    for (const auto& [group, node] : selections) {
        if (skipped_groups.contains(group) || group == "GLOBAL") continue;
        // The protected group runs as fallback, so the select check below would report its saved
        // choice as lost.
        if (group == "Claude" && claude_protected) continue;
        if (!is_select_member(profile, group, node)) lost.push_back(node);
    }
    // std::unique drops only neighbouring duplicates, so sorting comes first: b, a, b becomes a,
    // b, b and then a, b. Cutting afterwards makes the limit count distinct names.
    std::ranges::sort(lost);
    lost.erase(std::unique(lost.begin(), lost.end()), lost.end());
    if (lost.size() > kMaxLostNames) lost.resize(kMaxLostNames);
    return lost;
}

std::string lost_selections_notice(const std::vector<std::string>& lost) {
    if (lost.empty()) return {};
    std::string text(kLostNoticeOpening);
    for (const std::string& name : lost) text.append("「").append(name).append("」");
    text.append(kLostNoticeClosing);
    return text;
}

// The first MATCH rule decides, even when it yields nothing. "MATCH,Proxy" gives Proxy if the
// profile has that group, while "MATCH,DIRECT" gives nullopt unless a group carries that name.
std::optional<std::string> main_group_of_profile(const ParsedProfile& profile) {
    for (const profile::Node& rule : profile.rules) {
        const std::string* text = rule.plain().as_text();
        if (text == nullptr) continue;
        const std::string_view line(*text);
        const std::size_t comma = line.find(',');
        if (profile::trim(line.substr(0, comma)) != "MATCH") continue;
        if (comma == std::string_view::npos) return std::nullopt;
        const std::string_view rest = line.substr(comma + 1);
        const std::string target(profile::trim(rest.substr(0, rest.find(','))));
        if (!is_group_name(profile, target)) return std::nullopt;
        return target;
    }
    return std::nullopt;
}

std::optional<std::string> main_group_of_profile(std::string_view profile_text) {
    const auto profile = parse_runtime_profile(profile_text);
    return profile ? main_group_of_profile(*profile) : std::nullopt;
}

}  // namespace corvent::client_runtime
