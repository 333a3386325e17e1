#pragma once
// The subscription download over HTTP: a conditional GET (one POST when the server answers 405), links of the
// operator's own origin through the gateway, an 8 MiB body limit, and what the reply headers say about usage,
// the profile's name and its entity tag.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "corvent/auth/client_factory.hpp"
#include "corvent/auth/core_types.hpp"
#include "corvent/auth/gateway.hpp"
#include "corvent/auth/subscription_usage.hpp"
#include "corvent/base/url.hpp"
#include "corvent/http/client.hpp"
#include "corvent/login/login_error.hpp"
#include "corvent/login/subscription_fetcher.hpp"

namespace corvent::login {

inline constexpr std::string_view kSubscriptionUserAgent = "mihomo/1.19.2";
inline constexpr std::uint64_t kMaxSubscriptionBodyBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxEtagBytes = 256;

// Where a download goes: through the gateway when it covers the URL, through the subscription client otherwise.
struct SubscriptionRoute {
    std::shared_ptr<http::HttpTransport> client;
    const auth::Gateway* gateway = nullptr;  // none: every URL goes through the client
};

// Follows a redirect only to an https URL, and only while at most 4 URLs were visited.
bool redirect_https_only(const Url& next, std::span<const Url> visited);
// The subscription client's rule: redirect_https_only, and the next URL must be a link subscription_url_is_safe
// accepts, so a redirect never reaches a host a link may not name.
bool redirect_to_safe_link(const Url& next, std::span<const Url> visited);

// The subscription client: 30 s in all, the subscription user agent, redirect_to_safe_link, the system's trust
// store, no proxy.
http::ClientOptions subscription_client_options();

// One send of a built request, the reply's body read whole: through the gateway when it covers the URL,
// directly otherwise. A request with a header value that cannot go on the wire is InvalidRequest; time-outs
// are Timeout, a body above the request's body limit is Profile, every other failure is Network.
std::expected<http::Response, LoginError> fetch_through_gateway(const SubscriptionRoute& route,
                                                                const http::Request& request, std::stop_token cancel);
// fetch_through_gateway, ended by `cancel` at the send and at every body chunk; once `cancel` fired the answer
// is Cancelled, whatever the send gave.
std::expected<http::Response, LoginError> fetch_or_cancel(const SubscriptionRoute& route, const http::Request& request,
                                                          std::stop_token cancel);

// The download of one link. `etag` goes out as If-None-Match when it is 1 to 256 bytes; `core_types` as the
// core capability header when given. Only the scheme of the link is checked here (https); callers judge the
// link with subscription_url_is_safe first.
std::expected<FetchOutcome, LoginError> fetch_subscription(const SubscriptionRoute& route, std::string_view link,
                                                           std::optional<std::string_view> etag,
                                                           std::string_view user_agent,
                                                           std::optional<std::string_view> core_types,
                                                           std::stop_token cancel);

// The figures of a "subscription-userinfo" header ("upload=1; download=2; total=3; expire=4"); none given
// without a header.
auth::UsageUpdate parse_subscription_userinfo(std::optional<std::string_view> header);
// The profile name a "content-disposition" header gives: filename* (UTF-8, percent-encoded) before filename.
std::optional<std::string> profile_name_from_disposition(std::string_view header);
// The last segment of the URL's path, as it is written in the URL.
std::optional<std::string> profile_name_from_url(const Url& url);
// A file name as a profile name: 1 to 120 bytes without control characters, its folders and its ".yaml" or
// ".yml" ending removed; none when nothing is left.
std::optional<std::string> clean_profile_name(std::string_view text);

class HttpSubscriptionFetcher final : public SubscriptionFetcher {
public:
    // `client` sends the links `gateway` (when given) does not cover; the core capability header is read from
    // `resource_folder` on every fetch_with_core_types.
    HttpSubscriptionFetcher(std::shared_ptr<http::HttpTransport> client, const auth::Gateway* gateway,
                            std::filesystem::path resource_folder);

    std::expected<FetchOutcome, LoginError> fetch(std::string_view link, std::optional<std::string_view> etag,
                                                  std::stop_token cancel) override;
    std::expected<FetchOutcome, LoginError> fetch_with_core_types(std::string_view link,
                                                                  std::optional<std::string_view> etag,
                                                                  std::stop_token cancel) override;

private:
    SubscriptionRoute route_;
    std::filesystem::path resource_folder_;
};

// The client's fetcher: a subscription client made by `make_client` from subscription_client_options(), and the
// process-wide gateway (when it can be built). Tests pass a `make_client` that trusts their CA.
std::expected<std::shared_ptr<SubscriptionFetcher>, std::string> make_subscription_fetcher(
    std::filesystem::path resource_folder = auth::executable_folder(),
    const auth::HttpClientFactory& make_client = http::make_http_client);

}  // namespace corvent::login
