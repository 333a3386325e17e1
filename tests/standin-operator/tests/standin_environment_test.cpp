// Inside with-standins, seen from this program's own resolver and sockets
// (under Wine, Windows' ones): every listener name resolves to its listener's
// address, and every listener accepts.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "corvent/base/json.hpp"

namespace {

// Fetches the list of listeners from a control server and checks each entry with this process's
// own resolver and sockets. The fixture loads the list anew for each test and stops when the
// endpoint is unset or the list is empty, so the loops cannot pass for want of entries.
struct ListenerInfo {
    std::string name;   // "host:port"
    std::string address;
    std::uint16_t port = 0;
};

std::string control_endpoint() {
    const char* value = std::getenv("CORVENT_STANDIN_CONTROL");
    return value ? value : "";
}

// The body of a 200 answer to GET target on the control server ("" otherwise).
std::string control_get(const std::string& target) {
    const auto endpoint = control_endpoint();
    // The endpoint must be a numeric address and a port, as make_address looks up no names and
    // throws on anything else.
    const auto colon = endpoint.rfind(':');
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address(endpoint.substr(0, colon)),
                    static_cast<std::uint16_t>(std::stoi(endpoint.substr(colon + 1)))});
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: control\r\nConnection: close\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    std::string reply;
    asio::error_code error;
    // Reads until the server closes, which the Connection: close header asks for. That normal end
    // arrives as an eof error, so the throwing overload would not do.
    asio::read(socket, asio::dynamic_buffer(reply), error);
    const auto body = reply.find("\r\n\r\n");
    if (reply.rfind("HTTP/1.1 200 ", 0) != 0 || body == std::string::npos) return "";
    return reply.substr(body + 4);
}

std::vector<ListenerInfo> listeners() {
    std::vector<ListenerInfo> result;
    const auto document = corvent::json::parse_strict(control_get("/__listeners"));
    // A failed request gives "", which does not parse, and ends up as an empty list that SetUp
    // reports.
    if (!document) return result;
    for (const auto& item : (*document)["listeners"]) {
        result.push_back({item["name"].get<std::string>(), item["address"].get<std::string>(),
                          item["port"].get<std::uint16_t>()});
    }
    return result;
}

std::string host_of(const ListenerInfo& listener) { return listener.name.substr(0, listener.name.rfind(':')); }

class StandinEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before listeners(), because parsing an empty endpoint would throw.
        ASSERT_FALSE(control_endpoint().empty()) << "run inside tests/standin-operator/with-standins";
        all = listeners();
        ASSERT_FALSE(all.empty()) << "the control server lists no listeners";
    }
    std::vector<ListenerInfo> all;
};

TEST_F(StandinEnvironment, ListenerNamesResolveToTheirAddresses) {
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    int named = 0;
    for (const auto& listener : all) {
        asio::error_code error;
        // Parsing serves as the test for a literal address, which needs no resolving.
        asio::ip::make_address(host_of(listener), error);
        if (!error) continue;   // an address, no name
        ++named;
        const auto results = resolver.resolve(asio::ip::tcp::v4(), host_of(listener), "", error);
        ASSERT_FALSE(error) << host_of(listener) << ": " << error.message();
        ASSERT_FALSE(results.empty()) << host_of(listener);
        EXPECT_EQ(results.begin()->endpoint().address().to_string(), listener.address) << host_of(listener);
    }
    // Fails if the list held only literal addresses, as nothing would have been resolved.
    EXPECT_GT(named, 0);
}

TEST_F(StandinEnvironment, EveryListenerAccepts) {
    asio::io_context io;
    for (const auto& listener : all) {
        asio::ip::tcp::socket socket(io);
        asio::error_code error;
        // A completed TCP connection is enough; no data is exchanged.
        socket.connect({asio::ip::make_address(listener.address), listener.port}, error);
        EXPECT_FALSE(error) << listener.name << ": " << error.message();
    }
}

}  // namespace
