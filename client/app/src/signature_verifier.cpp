/*
 * Defines the SignatureVerifier destructor once for the verifiers derived from it.
 */
#include "corvent/client/app/webview2_check.hpp"

namespace corvent::client::app {

SignatureVerifier::~SignatureVerifier() = default;

}  // namespace corvent::client::app
