// The exit-address probe through the stand-in core to loopback lookup
// services: the chain's order, the fetch rule and a connection that changes
// under it.
#include <gtest/gtest.h>

#include "corvent/client_runtime/connection_error.hpp"
#include "corvent/client_runtime/exit_probe.hpp"
#include "corvent/client_runtime/node_selection.hpp"
#include "probe_test_support.hpp"

namespace corvent::client_runtime {
namespace {

using http::test::Reply;
using http::test::reply;
using http::test::ServerRequest;

struct Services {
    Reply trace;
    Reply geo;
    Reply echo;
};

// The echo and geolocation services share the path "/" and differ in the query, so the echo has to
// be recognised before the fallback to geolocation.
Reply route(const Services& services, const ServerRequest& request) {
    if (request.target.find("/cdn-cgi/trace") != std::string::npos) return services.trace;
    if (request.target.find("format=json") != std::string::npos) return services.echo;
    return services.geo;
}

class ExitProbe : public ProbeStateTest {};

const std::string kTrace = "/cdn-cgi/trace";
const std::string kGeo = "/";
const std::string kEcho = "/?format=json";

TEST_F(ExitProbe, ChainStopsAtTheFirstCompleteAnswer) {
    struct Case {
        const char* name;
        Services services;
        std::vector<std::string> asked;
        std::expected<ExitAddress, std::string> expected;
    };
    // Stands for a failing step as well as for one that must not be reached; the list of asked
    // targets tells the two apart.
    const Reply broken = reply(500, "{}");
    // A trace without a country ("XX" counts as none) sends the chain on to geolocation, whose
    // address then replaces the trace's. If geolocation fails, the trace's address is kept and the
    // echo is not asked. A geolocation answer without a country is good enough to stop at. The
    // echo is asked when both earlier steps gave no address, and its error is the one reported
    // when all fail.
    const std::vector<Case> cases = {
        {"full trace", {reply(200, "ip=192.0.2.10\nloc=DE\n"), broken, broken}, {kTrace},
         ExitAddress{"192.***.***.10", "DE"}},
        {"trace without country, geolocation answers",
         {reply(200, "ip=192.0.2.10\nloc=XX\n"), reply(200, R"({"ip":"2001:db8::9","country_code":"jp"})"), broken},
         {kTrace, kGeo}, ExitAddress{"2001:\u2026:9", "JP"}},
        {"trace without country, geolocation fails",
         {reply(200, "ip=192.0.2.10\n"), reply(200, R"({"success":false,"ip":"192.0.2.1"})"), broken},
         {kTrace, kGeo}, ExitAddress{"192.***.***.10", std::nullopt}},
        {"trace fails, geolocation answers", {broken, reply(200, R"({"ip":"192.0.2.3"})"), broken}, {kTrace, kGeo},
         ExitAddress{"192.***.***.3", std::nullopt}},
        {"only the echo answers", {reply(200, "nothing"), broken, reply(200, R"({"ip":"198.51.100.4"})")},
         {kTrace, kGeo, kEcho}, ExitAddress{"198.***.***.4", std::nullopt}},
        {"all fail: the echo step's text", {broken, reply(200, "{}"), reply(200, R"({"ip":"x"})")},
         {kTrace, kGeo, kEcho}, std::unexpected(std::string(kExitInvalidIp))},
    };
    connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve([&](const ServerRequest& request) { return route(c.services, request); });
        const auto probe = network_probe(*state, table);
        // Compared before the result, so a wrong path through the chain is reported even when the
        // probe failed.
        EXPECT_EQ(asked(), c.asked);
        if (!c.expected) {
            ASSERT_FALSE(probe);
            EXPECT_EQ(probe.error(), c.expected.error());
            continue;
        }
        ASSERT_TRUE(probe) << probe.error();
        EXPECT_EQ(probe->address, *c.expected);
        // The reported port must be the core's own mixed port, the local proxy that the lookup
        // went through.
        EXPECT_EQ(probe->proxy_port, state->mixed_port());
        EXPECT_EQ(probe->to_json().at("source"), "explicit_local_proxy");
    }
}

TEST_F(ExitProbe, FetchRuleStatusAndSize) {
    const std::string line = "ip=192.0.2.10\nloc=DE\n";
    // Fills up to an exact size with a last line that is neither ip nor loc. The text has 21
    // bytes, so a size of 4096 adds 4075; a size below 21 would wrap around in the subtraction.
    const auto padded = [&](std::size_t size) { return line + std::string(size - line.size(), '#'); };
    struct Case {
        const char* name;
        Reply echo;
        std::expected<ExitAddress, std::string> expected;
    };
    const std::string ip = R"({"ip":"198.51.100.4"})";
    // Blanks after the JSON keep it valid, so 4096 and 4097 bytes differ in size alone and mark
    // the limit. The 201 reply carries a good body and is still refused, and the redirect counts
    // as an unavailable service.
    const std::vector<Case> cases = {
        {"4096 bytes", reply(200, ip + std::string(4096 - ip.size(), ' ')), ExitAddress{"198.***.***.4", {}}},
        {"4097 bytes", reply(200, ip + std::string(4097 - ip.size(), ' ')),
         std::unexpected(std::string(kExitReplyTooLarge))},
        {"204", reply(204), std::unexpected(std::string(kExitServiceUnavailable))},
        {"301", reply(301, "", {{"Location", "/elsewhere"}}), std::unexpected(std::string(kExitServiceUnavailable))},
        {"201", reply(201, ip), std::unexpected(std::string(kExitServiceUnavailable))},
    };
    connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Trace and geolocation fail with 503, so the echo's outcome becomes the outcome of the
        // probe.
        serve([&](const ServerRequest& request) { return route({reply(503), reply(503), c.echo}, request); });
        const auto probe = network_probe(*state, table);
        if (c.expected) {
            ASSERT_TRUE(probe) << probe.error();
            EXPECT_EQ(probe->address, *c.expected);
        } else {
            ASSERT_FALSE(probe);
            EXPECT_EQ(probe.error(), c.expected.error());
        }
    }
    // The trace at the limit and past it: the same rule for every step.
    serve([&](const ServerRequest& request) { return route({reply(200, padded(4096)), {}, {}}, request); });
    EXPECT_TRUE(network_probe(*state, table));
    serve([&](const ServerRequest& request) {
        return route({reply(200, padded(4097)), reply(503), reply(503)}, request);
    });
    // The oversized trace merely fails its step. The chain goes on, and the text comes from the
    // last step's 503, not from the size limit.
    EXPECT_EQ(network_probe(*state, table).error(), kExitServiceUnavailable);
}

TEST_F(ExitProbe, DisconnectedSendsNothing) {
    // The server is ready to give a full answer, so an empty request list at the end proves that
    // nothing was sent, both before the first connection and after the disconnect.
    serve([](const ServerRequest&) { return reply(200, "ip=192.0.2.10\nloc=DE\n"); });
    EXPECT_EQ(network_probe(*state, table).error(), kNotConnected);
    connect();
    ASSERT_TRUE(state->disconnect());
    EXPECT_EQ(network_probe(*state, table).error(), kNotConnected);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(ExitProbe, DisconnectDuringTheLookupCancelsIt) {
    connect();
    // The reply never arrives, so the disconnect is what ends the lookup.
    serve([](const ServerRequest&) { return http::test::hang(); });
    // Empty until the thread has stored a result, which is why it is checked before the result is
    // read.
    std::optional<std::expected<EgressProbe, std::string>> probe;
    std::jthread running([&] { probe = network_probe(*state, table); });
    // Waits until the server holds the request; disconnecting earlier could hit the probe before
    // its lookup began and test the unconnected case instead.
    ASSERT_TRUE(eventually([&] { return server->requests().size() == 1; }));
    ASSERT_TRUE(state->disconnect());
    // The thread writes `probe` without a lock, so it must have ended before the value is read.
    running.join();
    ASSERT_TRUE(probe);
    EXPECT_EQ(*probe, std::unexpected(std::string(kExitProbeCancelled)));
    // Still one request: a cancelled lookup must not make the chain try the next service.
    EXPECT_EQ(server->requests().size(), 1U);
}

TEST_F(ExitProbe, SelectionDuringTheLookupIsReported) {
    connect();
    // Each service has a usable address ready, so the error expected below comes from the switch
    // and not from a lack of answers.
    const Services answers{reply(200, "ip=192.0.2.10\nloc=DE\n"), reply(200, R"({"ip":"192.0.2.3"})"),
                           reply(200, R"({"ip":"192.0.2.4"})")};
    bool switched = false;
    serve([&](const ServerRequest& request) {
        // Another command switches the node while the first lookup is on its
        // way (which may close that lookup's connection: the chain goes on).
        if (!std::exchange(switched, true)) {
            // Runs inside the server's handler, so the switch is complete before the first reply
            // goes out. The exchange returns the old value, false for the first request and true
            // afterwards, so later requests don't switch again.
            const auto selected = state->select_node(SelectNodeRequest{"Proxy", "jp-1"});
            EXPECT_TRUE(selected) << selected.error();
        }
        return route(answers, request);
    });
    // An address was available, but it may belong to the node used before or after the switch, so
    // the probe reports the change in place of an address.
    EXPECT_EQ(network_probe(*state, table).error(), kExitProbeNetworkChanged);
}

}  // namespace
}  // namespace corvent::client_runtime
