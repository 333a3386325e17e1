#pragma once
// Following a chain of proxy groups down to the node it ends at.
#include <algorithm>
#include <string_view>

#include "corvent/profile/profile.hpp"

namespace corvent::client_runtime::detail {

// How many groups deep a chain is followed before it counts as having no node.
inline constexpr int kMaxGroupLevels = 6;

// Whether `name` is one of the profile's groups (else it is a node).
inline bool is_group_of(const profile::ParsedProfile& profile, std::string_view name) {
    return std::ranges::any_of(profile.groups, [&](const auto& group) { return group.name == name; });
}

}  // namespace corvent::client_runtime::detail
