#include "corvent/client_runtime/helper_pipe_link.hpp"

namespace corvent::client_runtime {

std::expected<void, std::string> HelperPipeLink::request_status() {
    const auto reply = client_->request(helper::requests::Status{});
    if (!reply) return std::unexpected(reply.error().display());
    return {};
}

std::expected<void, std::string> HelperPipeLink::start_tun(std::string_view profile,
                                                           std::atomic<std::uint16_t>& mixed_port) {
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

}  // namespace corvent::client_runtime
