// Fetching the runtime vendor's bootstrapper and judging what came back.
#include <utility>

#include "corvent/base/ascii.hpp"
#include "corvent/client/app/webview2_check.hpp"

namespace corvent::client::app {
namespace {

using Kind = Webview2Failure::Kind;

// Serves as both limits, so connecting may use up the whole time but the download as a whole gets
// no more than this.
constexpr std::chrono::seconds kDownloadLimit{90};

Webview2Failure failure(Kind kind, std::string detail = {}, std::uint16_t status = 0) {
    return Webview2Failure{kind, status, std::move(detail)};
}

bool on_vendor_domain(const Url& address, std::string_view domain) {
    if (address.scheme() != "https") return false;
    const std::string host = ascii::lower(address.host());
    const std::string wanted = ascii::lower(domain);
    return host == wanted || (host.size() > wanted.size() && host.ends_with("." + wanted));
}

// A cheap plausibility test: both size limits are inclusive, and MZ opens every Windows
// executable. It says nothing about who made the file; the signature is checked separately before
// the installer runs.
bool looks_like_installer(std::string_view body) {
    return body.size() >= kBootstrapperMinBytes && body.size() <= kBootstrapperMaxBytes && body.starts_with("MZ");
}

}  // namespace

std::string webview2_bootstrapper_link(const Webview2Vendor& vendor) {
    return "https://" + vendor.link_host + "/fwlink/p/?LinkId=2124703";
}

http::ClientOptions webview2_http_options(const Webview2Vendor& vendor) {
    http::ClientOptions options;
    options.total_timeout = kDownloadLimit;
    options.connect_timeout = kDownloadLimit;
    // The final address is judged once the redirects are done, whatever they went through.
    options.redirect_rule = [](const Url&, std::span<const Url>) { return true; };
    options.ca_pem = vendor.ca_pem;
    return options;
}

std::expected<std::shared_ptr<http::HttpTransport>, http::HttpError> make_webview2_http_client(
    const Webview2Vendor& vendor) {
    return http::make_http_client(webview2_http_options(vendor));
}

// Judges the outcome in a fixed order: transport error, final address, status, then content. The
// body is returned only when all four pass.
std::expected<std::string, Webview2Failure> download_webview2_bootstrapper(http::HttpTransport& http,
                                                                          const Webview2Vendor& vendor) {
    auto link = Url::parse(webview2_bootstrapper_link(vendor));
    if (!link) return std::unexpected(failure(Kind::HttpSetup, "the bootstrapper link is not a URL"));
    http::Request request;
    request.url = std::move(*link);
    request.body_limit = kBootstrapperMaxBytes;
    std::string body;
    // Tells a connection that never delivered anything from one that broke off midway; the two are
    // reported as Connect and Interrupted.
    bool body_started = false;
    const http::BodySink sink = [&](std::string_view piece) {
        body_started = true;
        body.append(piece);
        return true;
    };
    auto response = http.send_to(std::move(request), sink);
    if (!response) {
        const auto& error = response.error();
        // A body over the limit cannot be the installer, so it counts as wrong content and not as
        // a network failure.
        if (error.kind == http::HttpError::Kind::TooLarge) return std::unexpected(failure(Kind::NotInstaller, error.display()));
        return std::unexpected(failure(body_started ? Kind::Interrupted : Kind::Connect, error.display()));
    }
    // Comes before the status check, so an error page from a foreign host is reported as a wrong
    // address and not by its HTTP status.
    if (!on_vendor_domain(response->final_url, vendor.download_domain)) {
        return std::unexpected(failure(Kind::NotVendorAddress, response->final_url.text()));
    }
    if (response->status < 200 || response->status > 299) {
        return std::unexpected(failure(Kind::Status, {}, response->status));
    }
    if (!looks_like_installer(body)) {
        // The detail gives the size received, so an empty answer reads "0 bytes".
        return std::unexpected(failure(Kind::NotInstaller, std::to_string(body.size()) + " bytes"));
    }
    return body;
}

}  // namespace corvent::client::app
