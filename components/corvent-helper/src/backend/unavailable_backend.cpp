/*
 * Answers as a backend that can do nothing: idle, without TUN or endpoint. Stopping and recovering
 * succeed because there is nothing to undo, while starting TUN and asking for the controller fail
 * as not ready, and a self-update is rejected.
 */
#include "corvent/helper/unavailable_backend.hpp"

namespace corvent::helper {

ServiceState UnavailableBackend::state() { return ServiceState::Idle; }

std::expected<void, ErrorCode> UnavailableBackend::start_tun(std::string_view) {
    return std::unexpected(ErrorCode::NotReady);
}

std::expected<void, ErrorCode> UnavailableBackend::stop() { return {}; }

std::expected<void, ErrorCode> UnavailableBackend::recover() { return {}; }

bool UnavailableBackend::tun_active() { return false; }

std::optional<std::uint16_t> UnavailableBackend::endpoint() { return std::nullopt; }

std::expected<std::uint64_t, ErrorCode> UnavailableBackend::self_update() {
    return std::unexpected(ErrorCode::Rejected);
}

std::expected<std::shared_ptr<ControllerHandle>, ErrorCode> UnavailableBackend::controller() {
    return std::unexpected(ErrorCode::NotReady);
}

}  // namespace corvent::helper
