#pragma once
// The download path of a project configuration: the profile fetched through the subscription URL template,
// after an adapter sign-in when the document carries no token.
#include <expected>
#include <optional>
#include <stop_token>
#include <string_view>

#include "corvent/auth/project_config.hpp"
#include "project_fields.hpp"

namespace corvent::auth::project {

// Fills the subscription URL, token, sign-in data, profile text and usage of `setup` (whose names and settings
// are already read) by downloading the profile.
std::expected<void, ProjectConfigError> download_profile(const AccountHttpClient& client, const Sections& sections,
                                                         const std::optional<PanelAccount>& credentials,
                                                         std::stop_token cancel, ProjectSetup& setup);

struct AdapterSignIn {
    secret::SecretText token;
    std::optional<secret::SecretText> auth_data;
    SubscriptionUsage usage;
};

// Signs in at a panel's login address, trying the body forms panels accept in turn.
std::expected<AdapterSignIn, ProjectConfigError> adapter_sign_in(const AccountHttpClient& client,
                                                                 std::string_view login_url,
                                                                 const PanelAccount& account, std::stop_token cancel);

}  // namespace corvent::auth::project
