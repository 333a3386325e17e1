#pragma once
// Claude protection: the subscription's "Claude" policy group rewritten into a
// health-checked fail-over group over the exits the user picked, refusing the
// traffic when none of them is usable. All errors are texts for the user.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/base/json.hpp"
#include "corvent/profile/yaml_node.hpp"

namespace corvent::profile {

// The top-level key under which a protected profile keeps its original group.
inline constexpr std::string_view kClaudeProtectionMarker = "x-tolvane-claude-protection-v1";

struct ClaudeProtectionPlan {
    bool enabled = false;
    std::optional<std::string> primary;
    std::optional<std::string> backup;

    ClaudeProtectionPlan normalized() const;
    // For a normalised plan: nothing, or the reason it cannot be used.
    std::expected<void, std::string> validate() const;
    // The plan's exits that are set and not among `names`, primary first.
    std::vector<std::string> missing_exits(const std::vector<std::string>& names) const;
    // The members of the protected group: the plan's exits among the
    // candidates, or ["REJECT"] when there are none.
    std::vector<std::string> group_members(const std::vector<std::string>& candidates) const;

    friend bool operator==(const ClaudeProtectionPlan&, const ClaudeProtectionPlan&) = default;
};

// {"enabled", "primary", "backup"}, a missing exit as null.
json::Json to_json(const ClaudeProtectionPlan& plan);
// Reads that form; other keys are ignored, a missing exit is absent.
std::expected<ClaudeProtectionPlan, json::JsonError> plan_from_json(const json::Json& value);

std::optional<std::string> normalize_exit_name(const std::optional<std::string>& name);

// No value (std::nullopt) means the profile has no "Claude" group to protect.
using CandidateList = std::optional<std::vector<std::string>>;

std::expected<CandidateList, std::string> claude_candidates(std::string_view profile_bytes);
std::expected<std::string, std::string> apply_claude_protection(std::string_view profile_bytes,
                                                                const ClaudeProtectionPlan& plan);

// The profile's root mapping with an earlier protection undone.
std::expected<Node, std::string> parse_unprotected_profile(std::string_view profile_text);
std::expected<CandidateList, std::string> validate_claude_candidates(const Node& root);
Node claude_fallback_group(const std::vector<std::string>& members);
bool is_info_node(std::string_view name);
std::expected<std::string, std::string> render_profile_text(const Node& root);

}  // namespace corvent::profile
