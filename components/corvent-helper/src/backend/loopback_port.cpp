/*
 * Supplies a loopback port and a controller secret, the latter a new UUID. Binding to port 0 lets
 * the system choose a free port. The acceptor closes on return, so the core can bind that port,
 * but a later call may return it again.
 */
#include <asio.hpp>

#include "corvent/base/uuid.hpp"
#include "corvent/helper/backend_seams.hpp"

namespace corvent::helper {

std::expected<std::uint16_t, OsError> pick_loopback_port() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    const asio::ip::tcp::endpoint any_port(asio::ip::address_v4::loopback(), 0);
    asio::error_code error;
    acceptor.open(any_port.protocol(), error);
    if (!error) acceptor.bind(any_port, error);
    if (error) return std::unexpected(os_error_from_code(static_cast<std::uint32_t>(error.value()), "bind"));
    const auto port = acceptor.local_endpoint(error).port();
    if (error) return std::unexpected(os_error_from_code(static_cast<std::uint32_t>(error.value()), "getsockname"));
    return port;
}

std::string new_controller_secret() { return uuid::new_v4(); }

}  // namespace corvent::helper
