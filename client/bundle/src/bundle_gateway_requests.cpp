// The requests the bundle code sends through the gateway, and the telemetry.
#include <algorithm>

#include "corvent/base/json.hpp"
#include "corvent/bundle/bundle_remote.hpp"

namespace corvent::bundle {
namespace {

using Failure = std::unexpected<std::string>;

Failure fail(std::string_view word) { return Failure(std::string(word)); }

// Ties each method to its paths: GET for release and revoke, POST for telemetry. Paths must match
// exactly, so a trailing slash or a different brand is refused.
bool is_endpoint_request(const http::Request& request) {
    const std::string brand(kBrand);
    const auto& path = request.url.path();
    if (request.method == "GET") return path == "/v1/release/" + brand || path == "/v1/revoke/" + brand;
    return request.method == "POST" && path == "/v1/telemetry/" + brand;
}

// Besides scheme, host and port, the URL must carry no user name, password or fragment.
bool same_origin_as(const Url& url, const Url& base) {
    return url.scheme() == base.scheme() && url.host() == base.host() &&
           url.effective_port() == base.effective_port() && url.username().empty() && url.password().empty() &&
           !url.fragment();
}

}  // namespace

http::ClientOptions bundle_client_options() {
    http::ClientOptions options;
    options.user_agent = std::string(kBundleUserAgent);
    options.connect_timeout = std::chrono::seconds(8);
    options.idle_read_timeout = std::chrono::seconds(20);
    options.total_timeout = std::chrono::seconds(180);
    return options;  // no redirect rule: a redirect is returned, never followed
}

std::expected<Url, std::string> bundle_endpoint_url(const BundleGateway* gateway, std::string_view kind) {
    if (gateway == nullptr) return fail("bundle-gateway-config");
    return gateway->endpoint_url(kind);
}

std::expected<http::Response, std::string> send_bundle_request(const BundleGateway* gateway,
                                                               const http::Request& request) {
    if (gateway == nullptr) return fail("bundle-gateway-config");
    // The gateway's own release URL supplies the origin to compare with, so a request built from
    // some other URL is refused before anything is dispatched.
    if (!same_origin_as(request.url, gateway->endpoint_url("release")) || !is_endpoint_request(request)) {
        return fail("bundle-network");
    }
    // The gateway receives only path and query, such as "/a?b=1"; scheme and host are left out.
    std::string target = request.url.path();
    if (request.url.query()) target += "?" + *request.url.query();
    return gateway->dispatch(request, target);
}

std::expected<std::string, std::string> read_limited_body(const http::Response& answer, std::size_t limit) {
    if (const auto length = http::find_header(answer.headers, "Content-Length")) {
        std::uint64_t announced = 0;
        const bool digits = !length->empty() && std::ranges::all_of(*length, [](char c) { return c >= '0' && c <= '9'; });
        // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, while twenty
        // may overflow. Longer or non-numeric lengths are therefore refused without being
        // converted.
        if (digits && length->size() < 20) {
            for (const char c : *length) announced = announced * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (!digits || length->size() >= 20 || announced > limit) return fail("bundle-response-too-large");
    }
    // The header may be absent or smaller than the real body, so the actual size is checked as
    // well.
    if (answer.body.size() > limit) return fail("bundle-response-too-large");
    return answer.body;
}

// Sends queued events oldest first, at most four per call. The first failure ends the flush and
// leaves that event at the head for a later call.
void flush_bundle_telemetry(BundleManager& manager, const BundleGateway* gateway) {
    constexpr int kPerFlush = 4;
    for (int sent = 0; sent < kPerFlush; ++sent) {
        // A fresh copy each round, so no queue lock is held during the request.
        const auto queued = manager.telemetry();
        if (queued.empty()) return;
        const TelemetryEvent event = queued.front();
        const auto url = bundle_endpoint_url(gateway, "telemetry");
        if (!url) return;
        json::Json body = json::Json::object();
        body["version"] = event.version;
        body["event"] = event.event;
        http::Request request;
        request.method = "POST";
        request.url = *url;
        request.headers = {{"Content-Type", "application/json"}};
        request.body = json::dump_compact(body).value_or("{}");
        request.timeout = SyncTimes::kTelemetryRequest;
        request.body_limit = kDocumentAnswerLimit;
        const auto answer = send_bundle_request(gateway, request);
        // Only 204 counts as delivered; any other status keeps the event queued.
        if (!answer || answer->status != 204) return;
        manager.drop_telemetry_head(event);
    }
}

}  // namespace corvent::bundle
