// The probe client: every request to the local port as a plain HTTP proxy,
// never anywhere else, a new connection each time, redirects returned.
#include <gtest/gtest.h>

#include "corvent/client_runtime/exit_probe.hpp"
#include "corvent/client_runtime/probe_client.hpp"
#include "loopback_server.hpp"

namespace corvent::client_runtime {
namespace {

using http::test::reply;
using http::test::ServerRequest;

TEST(ProbeClient, PortZeroIsRefused) {
    const auto client = build_probe_client(0, "");
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), kInvalidLocalProxy);
}

TEST(ProbeClient, RequestsGoToTheLocalPortAsAProxy) {
    // The "proxy" answers itself: what it is asked shows how the client sent.
    http::test::LoopbackServer proxy([](const ServerRequest& request) {
        if (request.target.ends_with("/moved")) return reply(302, "", {{"Location", "http://lookup.invalid/"}});
        return reply(200, "ip=192.0.2.10\nloc=DE\n", {{"Connection", "keep-alive"}});
    });
    auto client = build_probe_client(proxy.port(), "");
    ASSERT_TRUE(client) << client.error();
    EXPECT_TRUE(fetch_probe_document(**client, "http://lookup.invalid/cdn-cgi/trace"));
    EXPECT_TRUE(fetch_probe_document(**client, "http://lookup.invalid/cdn-cgi/trace"));
    EXPECT_EQ(fetch_probe_document(**client, "http://lookup.invalid/moved").error(), kExitServiceUnavailable);
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 3U);  // the redirect was not followed
    EXPECT_EQ(requests[0].target, "http://lookup.invalid/cdn-cgi/trace");
    EXPECT_EQ(requests[0].method, "GET");
}

TEST(ProbeClient, RefusedProxyIsASendFailure) {
    auto client = build_probe_client(http::test::refusing_port(), "");
    ASSERT_TRUE(client);
    EXPECT_EQ(fetch_probe_document(**client, "http://lookup.invalid/").error(), kExitFetchFailed);
}

}  // namespace
}  // namespace corvent::client_runtime
