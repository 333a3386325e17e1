/*
 * Sends operator requests over a list of origins, moving to the next one when an origin fails or
 * answers with a temporary error. Creation checks the configured addresses and puts the primary
 * first. A request is cut down to the part below the primary's path, joined to each origin in
 * turn, and sent either directly or as a sealed exchange. The index of the origin that last gave a
 * final answer is the state shared between calls, and the next dispatch starts there.
 */
#include "corvent/auth/gateway.hpp"

#include <variant>

#include "corvent/auth/client_factory.hpp"
#include "corvent/auth/origin_rules.hpp"
#include "corvent/base/ascii.hpp"

namespace corvent::auth {
namespace {

using namespace std::chrono_literals;

// Longest time one origin may take when dispatch is asked to limit each attempt.
constexpr auto kAttemptLimit = 20s;

bool is_retryable_status(std::uint16_t status) {
    return status == 408 || status == 429 || status == 502 || status == 503 || status == 504;
}

// A request that must not be carried out twice: once it may have reached an origin, it is not tried on another.
bool is_non_idempotent(std::string_view method) {
    return ascii::iequals(method, "POST") || ascii::iequals(method, "PATCH");
}

// A join may leave the origin, as the target "//other/x" names another host; the same-origin check
// turns such a result into none.
std::optional<Url> resolve_target(const Url& origin, std::string_view target) {
    auto url = origin.join(target);
    if (!url || !url->same_origin(origin)) return std::nullopt;
    return url;
}

std::string_view endpoint_name(EndpointKind kind) {
    switch (kind) {
        case EndpointKind::Release: return "release";
        case EndpointKind::Telemetry: return "telemetry";
        case EndpointKind::Revoke: return "revoke";
    }
    return {};
}

}  // namespace

struct Gateway::Attempt {
    std::variant<http::Response, GatewayError> outcome;
    bool maybe_sent = false;  // for a failure: whether the origin may have carried the request out
};

std::string GatewayError::display() const {
    return kind == Kind::Timeout ? "operator request timed out" : "operator could not be reached";
}

Gateway::Gateway(std::vector<GatewayOrigin> origins, std::optional<SealKey> seal_key,
                 std::shared_ptr<http::HttpTransport> client)
    : origins_(std::move(origins)), seal_key_(std::move(seal_key)), client_(std::move(client)) {
    // attempt dereferences the seal key for a sealed origin without a check, so without a key
    // those origins have to leave the list here.
    if (!seal_key_) std::erase_if(origins_, [](const GatewayOrigin& origin) { return origin.sealed; });
}

http::ClientOptions Gateway::client_options() { return operator_client_options(6s, 25s); }

std::unique_ptr<Gateway> Gateway::create(const DiscoveryConfig& config) {
    auto client = http::make_http_client(client_options());
    if (!client) return nullptr;
    return create(config, *std::move(client));
}

// Only a bad primary or a missing client gives null. A backup or fallback that breaks the rules is
// left out and the rest are used, whereas PanelAuthClient::create refuses the whole configuration.
// The primary is added unsealed, so the list is not empty after the constructor's removal, which
// front() and the modulo in dispatch rely on.
std::unique_ptr<Gateway> Gateway::create(const DiscoveryConfig& config, std::shared_ptr<http::HttpTransport> client) {
    auto primary = validate_https_origin(config.shell_url, config.allowed_host_suffixes);
    if (!primary || !client) return nullptr;
    std::vector<GatewayOrigin> origins{{*primary, false}};
    // In signed mode the primary stays the only origin, even if the configuration lists others.
    if (config.mode != kModeSigned) {
        for (const auto& text : config.backup_shell_urls) {
            if (auto url = validate_https_origin(text, config.allowed_host_suffixes)) origins.push_back({*url, false});
        }
        for (const auto& text : config.fallback_http_shell_urls) {
            auto url = validate_http_origin(text, primary->path(), config.allowed_host_suffixes);
            if (url) origins.push_back({*url, true});
        }
    }
    return std::make_unique<Gateway>(std::move(origins), seal_key_from_base64(config.seal_public_key),
                                     std::move(client));
}

// Built on the first call, once even with several threads. A failed creation is kept as well, so
// callers have to expect null on each call.
const Gateway* Gateway::global() {
    static const std::unique_ptr<Gateway> instance = create(builtin_discovery_config());
    return instance.get();
}

// The path is compared as plain text, so the primary's closing slash matters: with
// "/v1/projects/quendara/", a path ending in "quendara/x" is covered and one ending in "quendara2"
// is not.
bool Gateway::covers(const Url& url) const {
    const Url& primary = origins_.front().url;
    return url.scheme() == primary.scheme() && url.host() == primary.host() &&
           url.effective_port() == primary.effective_port() && url.path().starts_with(primary.path());
}

// Replaces the whole path of the primary, so the result lies beside the project path and not below
// it: Release starts with "/v1/release/". It is not covered by covers() when the primary's path is
// "/v1/projects/quendara/".
Url Gateway::endpoint_url(EndpointKind kind) const {
    Url url = origins_.front().url;
    url.set_path("/v1/" + std::string(endpoint_name(kind)) + "/" + std::string(kProjectName));
    url.set_query(std::nullopt);
    url.set_fragment(std::nullopt);
    return url;
}

std::expected<http::Response, GatewayError> Gateway::send(const http::Request& request, std::stop_token stop) const {
    const std::string& prefix = origins_.front().url.path();
    const std::string& path = request.url.path();
    // Refused before an origin is contacted, as the rest of the path could not be carried over to
    // the other origins.
    if (!path.starts_with(prefix)) return std::unexpected(GatewayError{GatewayError::Kind::Network});
    // "./" keeps the rest a path below each origin's path, whatever it looks like ("//x", "a:b").
    std::string target = "./" + path.substr(prefix.size());
    if (request.url.query()) target.append("?").append(*request.url.query());
    // The false leaves the request's own timeout as the caller set it.
    return dispatch(request, target, false, std::move(stop));
}

Gateway::Attempt Gateway::attempt(const GatewayOrigin& origin, http::Request copy, std::string_view target,
                                  std::stop_token stop) const {
    auto url = resolve_target(origin.url, target);
    // Nothing has gone out yet, so the failure counts as not sent and dispatch may go on even with
    // a POST.
    if (!url) return {GatewayError{GatewayError::Kind::Network}, false};
    // The resolved address serves only as a check here: the exchange gets the origin and the copy
    // with its original URL. Its failures are all reported as Network, so a timeout is not told
    // apart on this branch.
    if (origin.sealed) {
        auto response = sealed_exchange(*client_, origin.url, *seal_key_, copy, std::move(stop));
        if (response) return {*std::move(response)};
        return {GatewayError{GatewayError::Kind::Network}, response.error().maybe_processed()};
    }
    copy.url = *url;
    auto response = client_->send(std::move(copy), std::move(stop));
    if (response) return {*std::move(response)};
    const bool timeout = response.error().kind == http::HttpError::Kind::Timeout;
    return {GatewayError{timeout ? GatewayError::Kind::Timeout : GatewayError::Kind::Network},
            response.error().maybe_sent};
}

// Goes once round the list from the preferred origin: with three origins and preferred 2 the order
// is 2, 0, 1. The first answer without a retryable status ends the walk. A stop request is looked
// at before each step and is also handed to the attempt.
std::expected<http::Response, GatewayError> Gateway::dispatch(const http::Request& request, std::string_view target,
                                                              bool per_attempt_timeout, std::stop_token stop) const {
    const std::size_t count = origins_.size();
    const std::size_t start = preferred_.load(std::memory_order_relaxed) % count;
    std::optional<http::Response> retryable;
    GatewayError last{GatewayError::Kind::Network};
    for (std::size_t step = 0; step < count && !stop.stop_requested(); ++step) {
        if (request.has_stream_body()) break;  // a stream cannot be copied, so it is never sent
        const std::size_t index = (start + step) % count;
        // Each attempt consumes its request, so the original is kept for the next origin.
        http::Request copy = request;
        if (per_attempt_timeout) {
            // The caller can shorten the limit but not extend it: no timeout becomes 20 s, 5 s
            // stays 5 s and 60 s becomes 20 s.
            copy.timeout = std::min<std::chrono::milliseconds>(copy.timeout.value_or(kAttemptLimit), kAttemptLimit);
        }
        Attempt result = attempt(origins_[index], std::move(copy), target, stop);
        if (auto* error = std::get_if<GatewayError>(&result.outcome)) {
            last = *error;
            if (result.maybe_sent && is_non_idempotent(request.method)) return std::unexpected(last);
            continue;
        }
        auto& response = std::get<http::Response>(result.outcome);
        if (is_retryable_status(response.status)) {
            // Set aside and not dropped: if no later origin does better, the caller still gets a
            // real response. A later retryable one replaces it.
            retryable = std::move(response);
            continue;
        }
        // Statuses such as 404 count as an answer too and make this origin the preferred one.
        // Relaxed order is enough, as the index is only a starting hint and no other data depends
        // on it.
        preferred_.store(index, std::memory_order_relaxed);
        return std::move(response);
    }
    // A kept response goes before a transport error, even if the error came later. With a stop
    // before the first step, the result is the initial Network error.
    if (retryable) return *std::move(retryable);
    return std::unexpected(last);
}

}  // namespace corvent::auth
