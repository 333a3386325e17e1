#pragma once
// The remote side of the UI bundles: revocation lists, releases and
// telemetry through the operator's request gateway, packages downloaded
// directly from the download host, the device id, and the sync task.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "corvent/base/url.hpp"
#include "corvent/bundle/bundle_manager.hpp"
#include "corvent/bundle/bundle_shell.hpp"
#include "corvent/http/client.hpp"
#include "corvent/http/transport.hpp"

namespace corvent::bundle {

inline constexpr std::string_view kBundleUserAgent = "corvent-bundle/1.0.25";
inline constexpr std::size_t kDocumentAnswerLimit = 65536;

struct SyncTimes {
    using seconds = std::chrono::seconds;
    static constexpr seconds kFirstCycle{45};
    static constexpr seconds kPause{1800};
    static constexpr seconds kDocumentRequest{20};
    static constexpr seconds kTelemetryRequest{10};
};

// The operator's request gateway as the bundle code uses it.
class BundleGateway {
public:
    virtual ~BundleGateway() = default;
    // The gateway's base address with the path "/v1/<kind>/quendara", no query.
    virtual Url endpoint_url(std::string_view kind) const = 0;
    // One request over the gateway's origins for `target` (path and query);
    // "bundle-network" when no origin answers.
    virtual std::expected<http::Response, std::string> dispatch(const http::Request& request,
                                                                std::string_view target) const = 0;
};

// Everything one sync needs; the gateway may be absent (no usable one in
// this process).
struct RemoteContext {
    BundleManager& manager;
    const BundleGateway* gateway;
    http::HttpTransport& packages;  // built from bundle_client_options()
    BundleShell& shell;
};

// No redirects; connect 8 s, 20 s between pieces, 180 s in all; the bundle user agent.
http::ClientOptions bundle_client_options();

std::expected<Url, std::string> bundle_endpoint_url(const BundleGateway* gateway, std::string_view kind);
std::expected<http::Response, std::string> send_bundle_request(const BundleGateway* gateway,
                                                               const http::Request& request);
std::expected<std::string, std::string> read_limited_body(const http::Response& answer, std::size_t limit);

// The installation's random id, 32 lower-case hexadecimal characters in the
// root's "distribution-device-id". A missing file, or one holding no valid
// id, gets a new id, written to a temporary file, flushed and renamed into place.
std::expected<std::string, std::string> bundle_device_id(BundleFiles& files, const std::filesystem::path& root);

// Posts up to four queued events, oldest first; a delivered event leaves the queue.
void flush_bundle_telemetry(BundleManager& manager, const BundleGateway* gateway);

// The two phases of a cycle: nothing, or the code word that ended the phase.
std::optional<std::string> sync_revocation(RemoteContext& context);
std::optional<std::string> sync_release(RemoteContext& context);
void sync_cycle(RemoteContext& context);

// Waits 45 s, then runs a cycle and pauses 1800 s after its end, until
// stopped; ends at once when the manager's remote source is off.
void bundle_sync_task(RemoteContext& context, std::stop_token stop);

}  // namespace corvent::bundle
