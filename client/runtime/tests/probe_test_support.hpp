#pragma once
// What the probe tests share: an isolated state connected through the
// stand-in core to a profile whose nodes carry traffic straight to the
// target, and a probe table whose every URL is a scripted loopback server.
#include <gtest/gtest.h>

#include "corvent/client_runtime/probe_table.hpp"
#include "loopback_server.hpp"
#include "node_controls_test_support.hpp"

namespace corvent::client_runtime {

// "Proxy" selects between two nodes the stand-in dials through directly.
inline constexpr std::string_view kDirectNodesProfile =
    "proxies:\n"
    "  - {name: de-1, type: ss, server: 127.0.0.1, port: 9, cipher: aes-128-gcm, password: p, x-standin-delay: 20}\n"
    "  - {name: jp-1, type: ss, server: 127.0.0.1, port: 9, cipher: aes-128-gcm, password: p, x-standin-delay: 30}\n"
    "proxy-groups:\n"
    "  - {name: Proxy, type: select, proxies: [de-1, jp-1]}\n"
    "rules:\n"
    "  - MATCH,Proxy\n";

// Every URL of the table on `server`, over plain HTTP.
inline ProbeTable loopback_probe_table(const http::test::LoopbackServer& server) {
    ProbeTable table;
    table.trace_url = server.url("/cdn-cgi/trace").text();
    table.geolocation_url = server.url("/").text();
    table.echo_url = server.url("/?format=json").text();
    table.delay_test_url = server.url("/generate_204").text();
    for (const auto& [id, path] : std::vector<std::pair<std::string, std::string>>{
             {"netflix", "/title/80057281"}, {"claude", "/"}, {"bilibili-hk-tw", "/en"}}) {
        table.unlock_targets.push_back({id, server.url(path).text()});
    }
    return table;
}

class ProbeStateTest : public IsolatedStateTest {
protected:
    using Script = http::test::LoopbackServer::Script;

    void connect() {
        auto connected = state->connect(ConnectRequest{}, standin_profile(kDirectNodesProfile));
        ASSERT_TRUE(connected) << connected.error().to_json().dump();
        ASSERT_TRUE(eventually([&] { return background_tasks_ended(*state); }));
    }
    // The server's answer to each request; the table points at it.
    void serve(Script script) {
        server.emplace(std::move(script));
        table = loopback_probe_table(*server);
    }
    // The paths (with queries) the server was asked, in order.
    std::vector<std::string> asked() const {
        std::vector<std::string> targets;
        for (const auto& request : server->requests()) {
            auto url = Url::parse(request.target);
            targets.push_back(url ? std::string(url->path()) + (url->query() ? "?" + *url->query() : "")
                                  : request.target);
        }
        return targets;
    }

    std::optional<http::test::LoopbackServer> server;
    ProbeTable table;
};

}  // namespace corvent::client_runtime
