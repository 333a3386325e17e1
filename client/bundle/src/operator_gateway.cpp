/*
 * Connects the bundle code to the operator's auth::Gateway and builds the client for package
 * downloads. OperatorGateway forwards endpoint lookups and requests; operator_bundle_gateway hands
 * out one shared instance, or null when there is no global gateway. make_bundle_package_client
 * works apart from these and falls back to NoPackages.
 */
#include "corvent/bundle/operator_gateway.hpp"

#include "corvent/auth/deployment.hpp"

namespace corvent::bundle {
namespace {

class OperatorGateway final : public BundleGateway {
public:
    explicit OperatorGateway(const auth::Gateway& gateway) : gateway_(gateway) {}

    Url endpoint_url(std::string_view kind) const override {
        // A kind other than the two named here means the release endpoint, so a misspelt one gives
        // no error.
        const auto endpoint = kind == "telemetry" ? auth::EndpointKind::Telemetry
                              : kind == "revoke"  ? auth::EndpointKind::Revoke
                                                  : auth::EndpointKind::Release;
        return gateway_.endpoint_url(endpoint);
    }

    std::expected<http::Response, std::string> dispatch(const http::Request& request,
                                                        std::string_view target) const override {
        auto answer = gateway_.dispatch(request, target, /*per_attempt_timeout=*/true);
        // The gateway's own error is dropped; callers see one code for every failed dispatch.
        if (!answer) return std::unexpected(std::string("bundle-network"));
        return std::move(*answer);
    }

private:
    // Held by reference: the gateway must outlive this object.
    const auth::Gateway& gateway_;
};

}  // namespace

std::unique_ptr<BundleGateway> bundle_gateway_over(const auth::Gateway& gateway) {
    return std::make_unique<OperatorGateway>(gateway);
}

const BundleGateway* operator_bundle_gateway() {
    // Settled on the first call: a null found then stays for the rest of the process, even if a
    // global gateway appears later.
    static const std::unique_ptr<BundleGateway> gateway =
        auth::Gateway::global() ? bundle_gateway_over(*auth::Gateway::global()) : nullptr;
    return gateway.get();
}

namespace {

// No package client could be built: every download fails.
class NoPackages final : public http::HttpTransport {
public:
    std::expected<http::Response, http::HttpError> send(http::Request, std::stop_token) override {
        return std::unexpected(http::HttpError::other(false, "no package client"));
    }
    std::expected<http::Response, http::HttpError> send_to(http::Request, const http::BodySink&,
                                                           std::stop_token) override {
        return std::unexpected(http::HttpError::other(false, "no package client"));
    }
};

}  // namespace

std::shared_ptr<http::HttpTransport> make_bundle_package_client() {
    auto options = bundle_client_options();
    options.ca_pem = std::string(auth::operator_deployment().ca_pem);
    auto client = http::make_http_client(std::move(options));
    // The failure is put off to the first send, so callers get a transport here either way.
    if (!client) return std::make_shared<NoPackages>();
    return *client;
}

}  // namespace corvent::bundle
