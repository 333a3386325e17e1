/*
 * Opens a connection to the helper and greets it before handing it out, so a connection returned
 * from here has agreed on the protocol version. The greeting goes through the same exchange as
 * later requests, which reduces every failure to a timeout or a protocol error.
 */
#include "corvent/helper/helper_endpoint.hpp"

#include <variant>

namespace corvent::helper {

std::expected<Response, HelperClientError> exchange_request(HelperConnection& connection, const Request& request,
                                                            std::chrono::milliseconds timeout,
                                                            std::stop_token stop) {
    auto outcome = connection.exchange(request, timeout, std::move(stop));
    if (outcome) return std::move(*outcome);
    if (timed_out(outcome.error())) return std::unexpected(HelperClientError::timeout());
    return std::unexpected(HelperClientError::protocol());
}

std::expected<std::unique_ptr<HelperConnection>, HelperClientError> connect_helper(
    HelperEndpoint& endpoint, std::chrono::milliseconds timeout, bool auto_start) {
    if (auto_start) {
        if (!endpoint.start_service()) return std::unexpected(HelperClientError::unavailable());
    }
    // The timeout counts afresh for the pipe and for the greeting: with 2000 ms, the two together
    // may take 4000 ms.
    auto connection = endpoint.open_pipe(timeout);
    if (!connection) return std::unexpected(connection.error());
    // The connection closes with its owner on every failure below.
    const auto reply = exchange_request(**connection, requests::Hello{kProtocolVersion}, timeout);
    if (!reply) return std::unexpected(reply.error());
    const auto* hello = std::get_if<responses::Hello>(&*reply);
    // A greeting of the right kind is not enough; the helper must also call the version
    // compatible.
    if (hello == nullptr || !hello->compatible) return std::unexpected(HelperClientError::protocol());
    return std::move(*connection);
}

}  // namespace corvent::helper
