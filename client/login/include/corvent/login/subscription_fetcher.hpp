#pragma once
// Downloading a subscription link for the import, refresh, source and sign-in flows.
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "corvent/auth/subscription_usage.hpp"
#include "corvent/login/login_error.hpp"

namespace corvent::login {

struct FetchOutcome {
    auth::UsageUpdate usage;                  // from "subscription-userinfo"; nothing given when absent or unusable
    std::optional<std::string> profile_name;  // from "content-disposition", else from the link
    std::optional<std::string> etag;
    std::string body;                         // the profile text; empty when not modified
    bool not_modified = false;                // a 304 reply

    friend bool operator==(const FetchOutcome&, const FetchOutcome&) = default;
};

// Both operations block until the download ended and return Cancelled soon after `cancel` fires. Their errors
// are InvalidRequest, Cancelled, Timeout, AuthRejected, Network or Profile. Implementations are shared between
// threads.
class SubscriptionFetcher {
public:
    virtual ~SubscriptionFetcher() = default;
    // A conditional download (when `etag` is given) without the core capability header.
    virtual std::expected<FetchOutcome, LoginError> fetch(std::string_view link, std::optional<std::string_view> etag,
                                                          std::stop_token cancel) = 0;
    // The same, announcing the core types the client's core supports.
    virtual std::expected<FetchOutcome, LoginError> fetch_with_core_types(std::string_view link,
                                                                          std::optional<std::string_view> etag,
                                                                          std::stop_token cancel) = 0;
};

}  // namespace corvent::login
