#pragma once
// Whether saved node choices still fit a profile: select groups, saved paths,
// lost choices and the notice that names them.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/client_runtime/selection_store.hpp"
#include "corvent/profile/profile.hpp"

namespace corvent::client_runtime {

// A member chosen in a proxy group.
struct GroupNode {
    std::string group;
    std::string node;

    friend bool operator==(const GroupNode&, const GroupNode&) = default;
};

// The running profile as the connection rules read it: parsed with the
// product's name as fallback display name. None when the text is not UTF-8 or
// does not parse; every rule then answers "nothing" (no pairs, no path, not
// valid), so callers without a profile need not call the rules at all.
std::optional<profile::ParsedProfile> parse_runtime_profile(std::string_view text);

// A group whose type is "select", ASCII letters compared without case.
bool is_select_group(const profile::GroupEntry& group);

// Some select group of that name lists the node.
bool is_select_member(const profile::ParsedProfile& profile, std::string_view group, std::string_view node);

// "GLOBAL" (exact case) accepts any proxy or group name; every other group
// follows is_select_member.
bool is_valid_selection(const profile::ParsedProfile& profile, std::string_view group, std::string_view node);

// The saved choices followed from a group down to a real node.
struct SavedPath {
    std::vector<GroupNode> path;  // from the start group down, at most 6 pairs
    std::string leaf;

    friend bool operator==(const SavedPath&, const SavedPath&) = default;
};

// None when a choice is missing or no longer listed, the chain nests groups
// 6 deep, or the leaf is "DIRECT", "REJECT" or a traffic-notice entry.
std::optional<SavedPath> resolve_saved_path(const profile::ParsedProfile& profile, std::string_view start_group,
                                            const SelectionMap& selections);

// For each name in order: the saved node when valid, else the first member of
// the first select group of that name, else nothing.
SelectionMap effective_selections(const profile::ParsedProfile& profile, const SelectionMap& selections,
                                  const std::vector<std::string>& groups);

// Entries subscriptions list to show remaining traffic, expiry or reset.
bool is_traffic_notice_node(std::string_view name);

// Every (select group, member) pair whose member is a proxy of the profile,
// in file order, without repeats.
std::vector<GroupNode> select_pairs(const profile::ParsedProfile& profile);
// The same over a profile text; a text that is no profile gives none.
std::vector<GroupNode> select_pairs(std::string_view profile_text);

// The nodes of saved choices the profile no longer accepts (skipped groups,
// "GLOBAL" and a "Claude" group the profile runs as fallback are never lost),
// sorted by bytes, without repeats, at most five.
std::vector<std::string> lost_selection_names(const profile::ParsedProfile& profile, const SelectionMap& selections,
                                              const std::set<std::string>& skipped_groups);

// The notice naming lost choices; the empty text for none.
std::string lost_selections_notice(const std::vector<std::string>& lost);

// The group the first "MATCH" rule targets, when the profile has a group of
// that name.
std::optional<std::string> main_group_of_profile(const profile::ParsedProfile& profile);
std::optional<std::string> main_group_of_profile(std::string_view profile_text);

}  // namespace corvent::client_runtime
