#include "corvent/login/session_summary.hpp"

#include <utility>

#include "corvent/login/app_state.hpp"

namespace corvent::login {
namespace {

using json::Json;

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json node_json(const NodeSummary& node) {
    Json out = Json::object();
    out["name"] = node.name;
    out["protocol"] = node.protocol;
    out["groupNames"] = node.group_names;
    out["tags"] = node.tags;
    return out;
}

Json group_json(const GroupSummary& group) {
    Json out = Json::object();
    out["name"] = group.name;
    out["type"] = group.type;
    out["selectedNode"] = optional_text(group.selected_node);
    out["members"] = group.members;
    return out;
}

Json subscription_json(const SubscriptionSummary& subscription) {
    Json out = Json::object();
    out["name"] = subscription.name;
    out["usage"] = subscription.usage ? subscription.usage->to_json() : Json(nullptr);
    return out;
}

}  // namespace

Json profile_summary_json(const ProfileSummary& summary) {
    Json out = Json::object();
    out["subscriptionName"] = summary.subscription_name;
    out["nodeCount"] = summary.node_count;
    out["groupCount"] = summary.group_count;
    out["nodes"] = Json::array();
    for (const NodeSummary& node : summary.nodes) out["nodes"].push_back(node_json(node));
    out["groups"] = Json::array();
    for (const GroupSummary& group : summary.groups) out["groups"].push_back(group_json(group));
    out["ruleGroups"] = summary.rule_groups;
    return out;
}

Json SessionSummary::profile_json() const { return profile ? profile_summary_json(*profile) : Json(nullptr); }

Json SessionSummary::to_json() const {
    Json out = Json::object();
    out["authenticated"] = authenticated;
    out["proxyOnly"] = proxy_only;
    out["displayName"] = optional_text(display_name);
    out["subscription"] = subscription ? subscription_json(*subscription) : Json(nullptr);
    out["profile"] = profile_json();
    return out;
}

ProfileSummary with_protected_claude_group(ProfileSummary summary, std::vector<std::string> members) {
    for (GroupSummary& group : summary.groups) {
        if (group.name != "Claude") continue;
        group.type = "fallback";
        group.members = std::move(members);
        break;
    }
    return summary;
}

SessionSummary AppState::session_summary() const {
    const std::shared_ptr<const SnapshotParts> parts = snapshot_parts();
    const SessionState current = session();
    if (!current.account) return SessionSummary{};

    SessionSummary summary;
    summary.authenticated = true;
    summary.proxy_only = parts->proxy_only;
    summary.display_name = current.account->display_name;
    summary.subscription = SubscriptionSummary{parts->custom_source_name.value_or(current.account->profile_name),
                                               current.account->usage};
    summary.profile = current.summary;
    if (summary.profile && parts->plan.enabled && parts->claude_candidates) {
        summary.profile = std::make_shared<const ProfileSummary>(with_protected_claude_group(
            *summary.profile, parts->plan.group_members(*parts->claude_candidates)));
    }
    return summary;
}

}  // namespace corvent::login
