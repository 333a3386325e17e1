/*
 * Forwards the runtime's helper calls to one shared helper client. Requests, TUN control and
 * connection handling go to the client itself, while questions about the installed service go to
 * the client's endpoint. Typed client errors are flattened to text in request_status, but request
 * passes them on whole so that callers can tell their kinds apart.
 */
#include "corvent/client_runtime/helper_pipe_link.hpp"

#ifdef _WIN32
#include "corvent/helper/win32_helper_endpoint.hpp"
#endif

namespace corvent::client_runtime {

std::expected<void, std::string> HelperPipeLink::request_status() {
    const auto reply = client_->request(helper::requests::Status{});
    // Only a failed exchange is an error here; the content of the reply is not looked at.
    if (!reply) return std::unexpected(reply.error().display());
    return {};
}

std::expected<void, std::string> HelperPipeLink::start_tun(std::string_view profile,
                                                           std::atomic<std::uint16_t>& mixed_port) {
    // The port is handed on by reference, so anything the client stores in it is seen by the
    // caller.
    return client_->start_tun(profile, mixed_port);
}

std::expected<void, std::string> HelperPipeLink::stop(std::atomic<std::uint16_t>& mixed_port) {
    return client_->stop(mixed_port);
}

std::expected<void, std::string> HelperPipeLink::recover() { return client_->recover(); }

bool HelperPipeLink::tun_active() { return client_->tun_active(); }

std::shared_ptr<mihomo::ControllerTransport> HelperPipeLink::as_controller_transport() {
    return client_->as_controller_transport();
}

std::expected<helper::Response, helper::HelperClientError> HelperPipeLink::request(const helper::Request& request) {
    return client_->request(request);
}

bool HelperPipeLink::has_connections() { return client_->has_connections(); }

void HelperPipeLink::close_connections() { client_->close_connections(); }

bool HelperPipeLink::service_installed() { return client_->endpoint().service_installed(); }

bool HelperPipeLink::service_running() { return client_->endpoint().service_running(); }

std::expected<std::string, std::string> HelperPipeLink::current_user_sid() {
#ifdef _WIN32
    auto sid = helper::current_user_sid();
    if (!sid) return std::unexpected(sid.error().display());
    return std::move(*sid);
#else
    // Keeps the file building on other systems, where helper_install then stops with its text for
    // an unknown user.
    return std::unexpected(std::string("the current user's SID is known only on Windows"));
#endif
}

}  // namespace corvent::client_runtime
