// The download of one subscription link: a conditional GET, one POST when the server answers 405, and the
// reply turned into the profile text with its usage figures, name and entity tag.
#include <string>
#include <string_view>

#include "corvent/base/secret_buffer.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/login/fetcher.hpp"

namespace corvent::login {
namespace {

constexpr std::string_view kAccept = "text/yaml,text/plain,application/yaml,application/json";

std::unexpected<LoginError> failure(LoginError::Kind kind) { return std::unexpected(LoginError::of(kind)); }

// Printable ASCII and tabs only: what the reply headers are read from.
bool is_printable(std::string_view text) {
    for (const char c : text) {
        // Bytes from 128 up fail on either kind of char: they are negative and below 32 where char
        // is signed, above 126 where it is not.
        if ((c < 32 || c > 126) && c != '\t') return false;
    }
    return true;
}

// A header with an unprintable byte counts as absent, so it costs only its own figure, name or tag
// and not the download.
std::optional<std::string_view> printable_header(const http::Headers& headers, std::string_view name) {
    const auto value = http::find_header(headers, name);
    if (!value || !is_printable(*value)) return std::nullopt;
    return value;
}

std::optional<std::string> reply_etag(const http::Headers& headers) {
    const auto value = printable_header(headers, "etag");
    if (!value) return std::nullopt;
    const std::string_view trimmed = utf::trim_white_space(*value);
    // The limit is the one fetch_subscription applies before sending, so a tag kept here is
    // accepted for the next conditional request.
    if (trimmed.empty() || trimmed.size() > kMaxEtagBytes) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> reply_profile_name(const http::Headers& headers, const Url& link) {
    if (const auto disposition = printable_header(headers, "content-disposition")) {
        // A disposition header that yields no usable name falls through to the link, just like a
        // missing one.
        if (auto name = profile_name_from_disposition(*disposition)) return name;
    }
    return profile_name_from_url(link);
}

http::Request subscription_request(std::string method, const Url& url, std::string_view user_agent,
                                   std::optional<std::string_view> core_types) {
    http::Request request;
    request.method = std::move(method);
    request.url = url;
    request.headers = {{"Accept", std::string(kAccept)}, {"User-Agent", std::string(user_agent)}};
    if (core_types) request.headers.push_back({std::string(auth::kCoreTypesHeader), std::string(*core_types)});
    // Lets the client stop an oversized reply during the transfer, which error_of reports as
    // Profile.
    request.body_limit = kMaxSubscriptionBodyBytes;
    return request;
}

// Steps after the final reply: headers whatever the status, then the status, then the body.
std::expected<FetchOutcome, LoginError> outcome_of(http::Response reply, const Url& link) {
    FetchOutcome outcome;
    outcome.usage = parse_subscription_userinfo(printable_header(reply.headers, "subscription-userinfo"));
    outcome.profile_name = reply_profile_name(reply.headers, link);
    outcome.etag = reply_etag(reply.headers);
    // Must come before the range check, which would turn 304 into a Network error. The usage, name
    // and tag read above are still returned, so an unchanged profile can get new figures.
    if (reply.status == 304) {
        secret::wipe(reply.body);
        outcome.not_modified = true;
        return outcome;
    }
    if (reply.status == 401 || reply.status == 403) return failure(LoginError::Kind::AuthRejected);
    if (reply.status < 200 || reply.status > 299) return failure(LoginError::Kind::Network);
    // The size is checked again here because the reply may have come by either route. Text that is
    // not valid UTF-8 is refused whole rather than repaired.
    if (reply.body.size() > kMaxSubscriptionBodyBytes || !utf::is_valid_utf8(reply.body)) {
        secret::wipe(reply.body);
        return failure(LoginError::Kind::Profile);
    }
    outcome.body = std::move(reply.body);
    return outcome;
}

}  // namespace

// Parses the link, sends through fetch_or_cancel, and hands the last reply to outcome_of. The name
// fallback uses the link as given, not an address reached by redirect.
std::expected<FetchOutcome, LoginError> fetch_subscription(const SubscriptionRoute& route, std::string_view link,
                                                           std::optional<std::string_view> etag,
                                                           std::string_view user_agent,
                                                           std::optional<std::string_view> core_types,
                                                           std::stop_token cancel) {
    const auto url = Url::parse(link);
    if (!url || url->scheme() != "https") return failure(LoginError::Kind::InvalidRequest);
    http::Request get = subscription_request("GET", *url, user_agent, core_types);
    // An empty or overlong tag is left out, which makes this a plain GET that brings the full
    // body.
    if (etag && !etag->empty() && etag->size() <= kMaxEtagBytes) {
        get.headers.push_back({"If-None-Match", std::string(*etag)});
    }
    auto reply = fetch_or_cancel(route, get, cancel);
    // Tried once only: a 405 to the POST as well goes on to outcome_of and ends as Network. The
    // POST passes the cancellation checks again.
    if (reply && reply->status == 405) {
        // Some servers serve subscriptions to POST only; the retry is not conditional.
        reply = fetch_or_cancel(route, subscription_request("POST", *url, user_agent, core_types), cancel);
    }
    if (!reply) return std::unexpected(reply.error());
    return outcome_of(*std::move(reply), *url);
}

}  // namespace corvent::login
