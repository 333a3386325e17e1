/*
 * Gets the signed release manifest from the download host and turns it into a release to offer,
 * nothing, or a reason for failure. The body is gathered under a size limit while it arrives, and
 * is parsed, verified and checked only after a successful status. The parsing half takes plain
 * text, so it can also run without a request.
 */
#include <limits>

#include "corvent/update/installer_download.hpp"

namespace corvent::update {

http::ClientOptions updater_client_options(std::string user_agent, std::string ca_pem) {
    http::ClientOptions options;
    options.user_agent = std::move(user_agent);
    options.connect_timeout = std::chrono::seconds(15);
    options.idle_read_timeout = std::chrono::seconds(30);
    options.total_timeout = std::chrono::hours(24);
    options.redirect_rule = {};
    options.ca_pem = std::move(ca_pem);
    return options;
}

std::string release_manifest_url(std::string_view download_host) {
    return "https://" + std::string(download_host) + "/manifest/" + std::string(kBrandId) + ".json";
}

std::expected<std::optional<AcceptedRelease>, CheckFailure> read_release_manifest(std::string_view body,
                                                                                  const ReleaseCheck& check) {
    // Repeats the limit the fetch applies while reading, because this function can be called with
    // a body from elsewhere.
    if (body.size() > kManifestMaxBytes) return std::unexpected(CheckFailure::Malformed);
    const auto manifest = SignedManifest::parse(body);
    if (!manifest) return std::unexpected(CheckFailure::Malformed);
    const auto release = verify_release_manifest(*manifest, check.keys);
    if (!release) {
        return std::unexpected(release.error() == ManifestError::Unverified ? CheckFailure::Unverified
                                                                            : CheckFailure::Malformed);
    }
    auto accepted = check_release(*release, kBrandId, check.running, check.download_host);
    if (!accepted) return std::unexpected(CheckFailure::NotForUs);
    // An empty optional passes through here as success: the manifest was valid but offers nothing
    // newer.
    return std::move(*accepted);
}

std::expected<std::optional<AcceptedRelease>, CheckFailure> fetch_release(http::HttpTransport& client,
                                                                          const ReleaseCheck& check) {
    const auto url = Url::parse(release_manifest_url(check.download_host));
    if (!url) return std::unexpected(CheckFailure::NoAnswer);
    http::Request request;
    request.url = *url;
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kManifestTimeout);
    std::string body;
    bool too_long = false;
    const auto sink = [&](std::string_view piece) {
        // Checked before appending, so the buffer never exceeds 65536 bytes: with 65000 held, a
        // piece of 1000 would make 66000 and is refused.
        if (body.size() + piece.size() > kManifestMaxBytes) {
            too_long = true;
            return false;
        }
        body.append(piece);
        return true;
    };
    const auto answer = client.send_to(std::move(request), sink);
    if (!answer) {
        // Must precede the test on `body`. An oversized reply would otherwise count as ReadFailed,
        // or as NoAnswer when its very first piece was too large and nothing had been stored.
        if (too_long) return std::unexpected(CheckFailure::Malformed);
        // Failures once the body was flowing are read failures, before it none came.
        return std::unexpected(body.empty() ? CheckFailure::NoAnswer : CheckFailure::ReadFailed);
    }
    if (answer->status < 200 || answer->status > 299) return std::unexpected(CheckFailure::BadStatus);
    return read_release_manifest(body, check);
}

}  // namespace corvent::update
