// The account state's subscription fetcher over the subscription client and the process-wide gateway.
#include <chrono>
#include <utility>

#include "corvent/login/fetcher.hpp"

namespace corvent::login {

http::ClientOptions subscription_client_options() {
    http::ClientOptions options;
    // The same constant is passed with each download below, so the client's default and the
    // per-request value agree.
    options.user_agent = std::string(kSubscriptionUserAgent);
    options.total_timeout = std::chrono::seconds(30);
    options.redirect_rule = redirect_to_safe_link;
    options.proxy = std::nullopt;  // direct, the proxy environment variables ignored
    return options;
}

// Shares ownership of the client but keeps the gateway as a plain pointer, which must therefore
// outlive the fetcher.
HttpSubscriptionFetcher::HttpSubscriptionFetcher(std::shared_ptr<http::HttpTransport> client,
                                                 const auth::Gateway* gateway, std::filesystem::path resource_folder)
    : route_{std::move(client), gateway}, resource_folder_(std::move(resource_folder)) {}

std::expected<FetchOutcome, LoginError> HttpSubscriptionFetcher::fetch(std::string_view link,
                                                                       std::optional<std::string_view> etag,
                                                                       std::stop_token cancel) {
    // The empty option means no core capability header is sent; otherwise both fetch methods take
    // the same route.
    return fetch_subscription(route_, link, etag, kSubscriptionUserAgent, std::nullopt, std::move(cancel));
}

std::expected<FetchOutcome, LoginError> HttpSubscriptionFetcher::fetch_with_core_types(
    std::string_view link, std::optional<std::string_view> etag, std::stop_token cancel) {
    // This local owns the header text: the view passed below points into it, so it must live until
    // the download returns.
    const std::optional<std::string> core_types = auth::core_types_header_value(resource_folder_);
    // Without a core types value the download still goes ahead, just without that header.
    return fetch_subscription(route_, link, etag, kSubscriptionUserAgent,
                              core_types ? std::optional<std::string_view>(*core_types) : std::nullopt,
                              std::move(cancel));
}

std::expected<std::shared_ptr<SubscriptionFetcher>, std::string> make_subscription_fetcher(
    std::filesystem::path resource_folder, const auth::HttpClientFactory& make_client) {
    auto client = make_client(subscription_client_options());
    if (!client) return std::unexpected("the subscription HTTP client could not be built: " + client.error().display());
    // The factory can report success yet hand back a null pointer, which would otherwise end up in
    // the route as its client.
    if (!*client) return std::unexpected(std::string("the subscription HTTP client could not be built"));
    // A null gateway is no failure here: every link then goes through the client.
    return std::make_shared<HttpSubscriptionFetcher>(*std::move(client), auth::Gateway::global(),
                                                     std::move(resource_folder));
}

}  // namespace corvent::login
