/*
 * Finds usable loopback ports by really binding them. One search walks upwards from a wanted port,
 * the other lets the system pick two. The test sockets close on return, so callers get bare
 * numbers and no hold on the ports.
 */
#include "corvent/client_runtime/port_scan.hpp"

#include <algorithm>
#include <asio.hpp>
#include <optional>

namespace corvent::client_runtime {
namespace {

const asio::ip::address_v4 kLoopback = asio::ip::address_v4::loopback();

// A listener bound without SO_REUSEADDR, so a port another socket holds
// counts as taken.
std::optional<asio::ip::tcp::acceptor> bind_tcp(asio::io_context& io, std::uint16_t port) {
    asio::ip::tcp::acceptor acceptor(io);
    asio::error_code ec;
    acceptor.open(asio::ip::tcp::v4(), ec);
    // Each step runs only while ec is clear, so the first failure is kept and the acceptor closes
    // as it goes out of scope.
    if (!ec) acceptor.bind({kLoopback, port}, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::nullopt;
    return acceptor;
}

bool udp_free(asio::io_context& io, std::uint16_t port) {
    asio::ip::udp::socket socket(io);
    asio::error_code ec;
    socket.open(asio::ip::udp::v4(), ec);
    if (!ec) socket.bind({kLoopback, port}, ec);
    return !ec;
}

// The TCP listener stays bound while UDP is tried, so the port is found free for both at the same
// moment.
bool is_free(asio::io_context& io, std::uint16_t port, bool udp) {
    auto listener = bind_tcp(io, port);
    return listener && (!udp || udp_free(io, port));
}

std::optional<std::uint16_t> local_port(const asio::ip::tcp::acceptor& acceptor) {
    asio::error_code ec;
    const auto endpoint = acceptor.local_endpoint(ec);
    // 0 means that no port was assigned, so it is refused like a failed lookup.
    if (ec || endpoint.port() == 0) return std::nullopt;
    return endpoint.port();
}

}  // namespace

std::expected<std::uint16_t, std::string> find_free_port(std::uint16_t start, bool udp,
                                                         std::span<const std::uint16_t> excluded) {
    asio::io_context io;
    // Counted in 32 bits: near the top, a 16-bit sum would wrap, and a 16-bit counter would go
    // from 65535 to 0 and never pass the end. Both ends are included, so a start of 65535 tries
    // just that port.
    const std::uint32_t last = std::min<std::uint32_t>(std::uint32_t{start} + kPortScanRange, 65535);
    for (std::uint32_t candidate = start; candidate <= last; ++candidate) {
        const auto port = static_cast<std::uint16_t>(candidate);
        // Binding port 0 succeeds on whatever port the system picks, so it would wrongly pass as
        // free.
        if (port == 0 || std::ranges::find(excluded, port) != excluded.end()) continue;
        if (is_free(io, port, udp)) return port;
    }
    return std::unexpected("没有找到可用的本机端口（起始端口 " + std::to_string(start) + "，扫描范围 " +
                           std::to_string(kPortScanRange) + "）");
}

std::expected<IsolatedPorts, std::string> reserve_isolated_ports() {
    asio::io_context io;
    // Port 0 asks the system for a free port.
    auto first = bind_tcp(io, 0);
    if (!first) return std::unexpected("failed to reserve isolated proxy port");
    // Taken while the first is still bound, which keeps the two ports different.
    auto second = bind_tcp(io, 0);
    if (!second) return std::unexpected("failed to reserve isolated controller port");
    const auto mixed = local_port(*first);
    if (!mixed) return std::unexpected("invalid isolated port");
    const auto controller = local_port(*second);
    if (!controller) return std::unexpected("invalid controller port");
    return IsolatedPorts{*mixed, *controller};
}

}  // namespace corvent::client_runtime
