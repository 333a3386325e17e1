/*
 * Builds the test origin's page and fetches pages through a proxy port in two ways. Both clients
 * send the same GET request and differ in what comes first: the HTTP client puts the whole URL in
 * the request line, while the SOCKS5 client makes its handshake and then sends the bare path.
 */
#include "loopback_traffic.hpp"

#include <cstddef>

namespace corvent::e2e {

namespace {

std::string origin_request(std::uint16_t origin_port, const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(origin_port) +
           "\r\nConnection: close\r\n\r\n";
}

}  // namespace

std::string origin_page() {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(kOriginBody.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(kOriginBody);
}

std::string get_through_http_proxy(std::uint16_t proxy_port, std::uint16_t origin_port, const std::string& path,
                                   std::chrono::milliseconds limit) {
    // A proxy request names the whole URL.
    return standin::testing::raw_exchange(
        proxy_port, origin_request(origin_port, "http://127.0.0.1:" + std::to_string(origin_port) + path), limit);
}

std::string get_through_socks5(std::uint16_t proxy_port, std::uint16_t origin_port, const std::string& path,
                               std::chrono::milliseconds limit) {
    standin::testing::TestClient connection(proxy_port);
    if (!connection.connected()) return {};
    // No authentication, then CONNECT to 127.0.0.1:origin_port.
    connection.send(std::string("\x05\x01\x00", 3));
    if (connection.receive(2, limit) != std::string("\x05\x00", 2)) return {};
    // The length is given because the bytes contain NULs, which would end a plain literal early.
    std::string request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    // The port goes out high byte first: 8080 is 0x1F90, sent as 1f 90.
    request += static_cast<char>(origin_port >> 8);
    request += static_cast<char>(origin_port & 0xFF);
    connection.send(request);
    // A reply with an IPv4 address has ten bytes: four of header, four of address and two of port.
    // Asking for just these keeps them out of the page returned below.
    const std::string reply = connection.receive(10, limit);
    if (reply.size() < 10 || reply[0] != '\x05' || reply[1] != '\x00') return {};
    connection.send(origin_request(origin_port, path));
    // No reply reaches this size, so reading goes on until the origin closes or the limit passes.
    // The limit is given anew to each of the three reads.
    return connection.receive(std::size_t(-1), limit);
}

bool accepts_connections(std::uint16_t port) { return standin::testing::TestClient(port).connected(); }

}  // namespace corvent::e2e
