#pragma once
// What the page shows of a parsed profile: its servers, its groups and the groups the rules send traffic to.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/profile/profile.hpp"

namespace corvent::login {

struct NodeSummary {
    std::string name;
    std::string protocol;  // the protocol word
    std::vector<std::string> group_names;
    std::vector<std::string> tags;

    friend bool operator==(const NodeSummary&, const NodeSummary&) = default;
};

struct GroupSummary {
    std::string name;
    std::string type;
    std::optional<std::string> selected_node;  // never known from the profile alone
    std::vector<std::string> members;

    friend bool operator==(const GroupSummary&, const GroupSummary&) = default;
};

struct ProfileSummary {
    std::string subscription_name;
    std::size_t node_count = 0;
    std::size_t group_count = 0;
    std::vector<NodeSummary> nodes;
    std::vector<GroupSummary> groups;
    std::vector<std::string> rule_groups;

    friend bool operator==(const ProfileSummary&, const ProfileSummary&) = default;
};

// True when the name, trimmed, begins with one of the provider's notice labels (traffic left, plan expiry,
// website, ...): such entries are notices, not servers.
bool is_notice_entry(std::string_view name);

// Servers: proxies of a known protocol that are not notices. Groups: all, as written. Rule groups: the final
// group first, then the groups the most rules send traffic to.
ProfileSummary summarize_profile(const profile::ParsedProfile& parsed, std::string_view subscription_name);

}  // namespace corvent::login
