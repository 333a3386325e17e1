#pragma once
// The bundle code's gateway and package client over the operator's
// deployment: the process's request gateway and the download host's trust.
#include <memory>

#include "corvent/auth/gateway.hpp"
#include "corvent/bundle/bundle_remote.hpp"

namespace corvent::bundle {

std::unique_ptr<BundleGateway> bundle_gateway_over(const auth::Gateway& gateway);

// Over Gateway::global(); null when the process has no usable gateway.
const BundleGateway* operator_bundle_gateway();

// The bundle client (bundle_client_options) trusting what the deployment
// trusts for the operator; when it cannot be built, one whose every request
// fails.
std::shared_ptr<http::HttpTransport> make_bundle_package_client();

}  // namespace corvent::bundle
