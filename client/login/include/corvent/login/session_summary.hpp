#pragma once
// What the page is told about the session: who is signed in, under which subscription, and the summary of the
// committed profile, in the JSON form the page reads.
#include <memory>
#include <optional>
#include <string>

#include "corvent/auth/subscription_usage.hpp"
#include "corvent/base/json.hpp"
#include "corvent/login/profile_summary.hpp"

namespace corvent::login {

struct SubscriptionSummary {
    std::string name;  // the user's own name for the source, else the profile name
    std::optional<auth::SubscriptionUsage> usage;

    friend bool operator==(const SubscriptionSummary&, const SubscriptionSummary&) = default;
};

struct SessionSummary {
    bool authenticated = false;
    // The stored secrets have neither a panel authorisation nor a panel base address.
    bool proxy_only = false;
    std::optional<std::string> display_name;         // none when not signed in
    std::optional<SubscriptionSummary> subscription;  // none when not signed in
    // None when nobody is signed in or the account has no profile.
    std::shared_ptr<const ProfileSummary> profile;

    // {"authenticated", "proxyOnly", "displayName", "subscription", "profile"}, absent values as null.
    json::Json to_json() const;
    // The "profile" member alone: the summary's JSON, or null.
    json::Json profile_json() const;
};

// {"subscriptionName", "nodeCount", "groupCount", "nodes", "groups", "ruleGroups"}.
json::Json profile_summary_json(const ProfileSummary& summary);

// The group named exactly "Claude" shown as the protected route: type "fallback" and `members`. The summary is
// returned unchanged when it has no such group.
ProfileSummary with_protected_claude_group(ProfileSummary summary, std::vector<std::string> members);

}  // namespace corvent::login
