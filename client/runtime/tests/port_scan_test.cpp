#include "corvent/client_runtime/port_scan.hpp"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <optional>
#include <vector>

namespace corvent::client_runtime {
namespace {

using asio::ip::tcp;
using asio::ip::udp;

// Holds a TCP listener on 127.0.0.1 at `port` (0: one the system picks).
std::optional<tcp::acceptor> hold_tcp(asio::io_context& io, std::uint16_t port) {
    tcp::acceptor acceptor(io);
    asio::error_code ec;
    acceptor.open(tcp::v4(), ec);
    if (!ec) acceptor.bind({asio::ip::address_v4::loopback(), port}, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::nullopt;
    return acceptor;
}

TEST(FindFreePort, SkipsTakenAndExcludedPorts) {
    asio::io_context io;
    auto held = hold_tcp(io, 0);
    ASSERT_TRUE(held);
    const std::uint16_t taken = held->local_endpoint().port();
    ASSERT_LT(taken, 65000);

    auto found = find_free_port(taken, false);
    ASSERT_TRUE(found) << found.error();
    EXPECT_GT(*found, taken);
    EXPECT_LE(*found, taken + kPortScanRange);

    const std::uint16_t excluded[] = {*found};
    auto next = find_free_port(taken, false, excluded);
    ASSERT_TRUE(next) << next.error();
    EXPECT_GT(*next, *found);
    // The scan closes what it bound: the port it found can be bound again.
    EXPECT_TRUE(hold_tcp(io, *found));
}

TEST(FindFreePort, AUdpHolderMattersOnlyWhenUdpMustBeFree) {
    asio::io_context io;
    // The system hands out a free UDP port; its TCP side is free too unless
    // another program takes it meanwhile, in which case another port is tried.
    for (int attempt = 0; attempt < 10; ++attempt) {
        udp::socket socket(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
        const std::uint16_t port = socket.local_endpoint().port();
        auto tcp_only = find_free_port(port, false);
        ASSERT_TRUE(tcp_only) << tcp_only.error();
        if (*tcp_only != port && !hold_tcp(io, port)) continue;
        EXPECT_EQ(*tcp_only, port);
        auto both = find_free_port(port, true);
        ASSERT_TRUE(both) << both.error();
        EXPECT_GT(*both, port);
        return;
    }
    FAIL() << "every UDP port the system handed out had its TCP side taken by another program";
}

TEST(FindFreePort, ExhaustionNamesTheStartAndStopsAt65535) {
    asio::io_context io;
    std::vector<tcp::acceptor> held;
    for (std::uint32_t port = 65500; port <= 65535; ++port) {
        // A port another program holds is just as taken.
        if (auto acceptor = hold_tcp(io, static_cast<std::uint16_t>(port))) held.push_back(std::move(*acceptor));
    }
    auto found = find_free_port(65500, false);
    ASSERT_FALSE(found) << *found;
    EXPECT_EQ(found.error(), "没有找到可用的本机端口（起始端口 65500，扫描范围 128）");
}

TEST(ReserveIsolatedPorts, GivesTwoDistinctPortsAndReleasesThem) {
    auto ports = reserve_isolated_ports();
    ASSERT_TRUE(ports) << ports.error();
    EXPECT_NE(ports->mixed, 0);
    EXPECT_NE(ports->controller, 0);
    EXPECT_NE(ports->mixed, ports->controller);
    asio::io_context io;
    EXPECT_TRUE(hold_tcp(io, ports->mixed));
    EXPECT_TRUE(hold_tcp(io, ports->controller));
}

}  // namespace
}  // namespace corvent::client_runtime
