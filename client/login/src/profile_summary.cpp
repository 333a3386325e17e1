#include "corvent/login/profile_summary.hpp"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <unordered_set>

#include "corvent/profile/text.hpp"

namespace corvent::login {
namespace {

// The provider's notice labels: traffic left, plan expiry, expiry date, next reset, website, update.
constexpr std::string_view kNoticeLabels[] = {"剩余流量", "套餐到期", "到期时间", "距离下次重置", "官网", "更新订阅"};

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// For each member name, the groups that list it, in group order and each group once.
std::unordered_map<std::string_view, std::vector<std::string_view>> groups_by_member(
    const profile::ParsedProfile& parsed) {
    std::unordered_map<std::string_view, std::vector<std::string_view>> groups;
    for (const profile::GroupEntry& group : parsed.groups) {
        for (const std::string& member : group.members) {
            std::vector<std::string_view>& listed = groups[member];
            if (listed.empty() || listed.back().data() != group.name.data()) listed.push_back(group.name);
        }
    }
    return groups;
}

std::vector<NodeSummary> summarize_nodes(const profile::ParsedProfile& parsed) {
    const auto groups = groups_by_member(parsed);
    std::vector<NodeSummary> nodes;
    for (const profile::ProxyEntry& proxy : parsed.proxies) {
        const auto word = profile::protocol_word(proxy.protocol);
        if (!word || is_notice_entry(proxy.name)) continue;
        NodeSummary node{proxy.name, std::string(*word), {}, profile::proxy_feature_tags(proxy)};
        if (auto listed = groups.find(proxy.name); listed != groups.end()) {
            node.group_names.assign(listed->second.begin(), listed->second.end());
        }
        nodes.push_back(std::move(node));
    }
    return nodes;
}

// The group a rule sends its traffic to, and whether it is the final ("MATCH") rule; none for rules that are
// not text, logical rules and rules without a target.
struct RuleTarget {
    std::string group;
    bool final = false;
};

std::optional<RuleTarget> rule_target(const profile::Node& rule) {
    const std::string* text = rule.plain().as_text();
    if (text == nullptr || text->find('(') != std::string::npos) return std::nullopt;
    std::vector<std::string_view> parts;
    std::string_view rest = *text;
    for (;;) {
        const std::size_t comma = rest.find(',');
        parts.push_back(profile::trim(rest.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (parts[0] == "MATCH" && parts.size() >= 2) return RuleTarget{std::string(parts[1]), true};
    if (parts.size() >= 3) return RuleTarget{std::string(parts[2]), false};
    return std::nullopt;
}

std::vector<std::string> rule_groups(const profile::ParsedProfile& parsed) {
    std::unordered_set<std::string_view> group_names;
    for (const profile::GroupEntry& group : parsed.groups) group_names.insert(group.name);

    std::optional<std::string> final_group;
    std::vector<std::pair<std::string, std::size_t>> counts;  // in order of first sight
    for (const profile::Node& rule : parsed.rules) {
        auto target = rule_target(rule);
        if (!target || !group_names.contains(target->group)) continue;
        if (target->final) final_group = target->group;
        auto seen = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == target->group; });
        if (seen == counts.end()) {
            counts.emplace_back(std::move(target->group), 1);
        } else {
            ++seen->second;
        }
    }
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    std::vector<std::string> ordered;
    if (final_group) ordered.push_back(*final_group);
    for (auto& [name, count] : counts) {
        if (!contains(ordered, name)) ordered.push_back(std::move(name));
    }
    return ordered;
}

}  // namespace

bool is_notice_entry(std::string_view name) {
    const std::string_view trimmed = profile::trim(name);
    return std::any_of(std::begin(kNoticeLabels), std::end(kNoticeLabels),
                       [&](std::string_view label) { return trimmed.starts_with(label); });
}

ProfileSummary summarize_profile(const profile::ParsedProfile& parsed, std::string_view subscription_name) {
    ProfileSummary summary;
    summary.subscription_name = std::string(subscription_name);
    summary.nodes = summarize_nodes(parsed);
    for (const profile::GroupEntry& group : parsed.groups) {
        summary.groups.push_back(GroupSummary{group.name, group.group_type, std::nullopt, group.members});
    }
    summary.rule_groups = rule_groups(parsed);
    summary.node_count = summary.nodes.size();
    summary.group_count = summary.groups.size();
    return summary;
}

}  // namespace corvent::login
