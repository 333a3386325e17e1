#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <thread>

#include "corvent/base/json.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/testing/process_alive.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "loopback_origin.hpp"
#include "standin/tun_marker.hpp"
#include "standin_harness.hpp"

namespace standin::testing {
namespace {

using corvent::testing::TempDir;

// Common head of the profiles. The placeholders are still open when the text goes to
// StandinCore::start, so a test appends its own sections and leaves the ports and the secret
// alone.
const char* kBaseProfile = R"(mixed-port: {mixed}
external-controller: 127.0.0.1:{controller}
secret: {secret}
)";

// A profile the core must refuse. `name` also becomes part of the test's name, where GoogleTest
// allows only letters, digits and underscores. `body` is appended to a valid head, and `expected`
// is the start of the error text.
struct BadProfile {
    const char* name;
    std::string body;
    std::string expected;
};

// Test output names the case instead of dumping its bytes.
void PrintTo(const BadProfile& profile, std::ostream* out) { *out << profile.name; }

// Runs once per BadProfile, and each run covers both the check of a profile and a real start with
// it.
class StandinConfigErrors : public ::testing::TestWithParam<BadProfile> {};

TEST_P(StandinConfigErrors, CheckAndRunBothFailWithTheCoreText) {
    TempDir dir;
    const auto& bad = GetParam();
    // The check gets a fixed port, as it has no placeholders to fill.
    const auto [code, output] = check_profile(dir.path(), std::string("mixed-port: 7890\n") + bad.body);
    EXPECT_EQ(code, 1);
    // The text must follow the opening quote directly, but no closing quote is demanded, so
    // `expected` may be just the beginning of the message.
    EXPECT_NE(output.find("level=error msg=\"" + bad.expected), std::string::npos) << output;
    EXPECT_NE(output.find("test failed"), std::string::npos) << output;

    // This core never gets ready; waiting for that would fail before its exit code and log could
    // be looked at.
    auto core = StandinCore::start(dir / "run", kBaseProfile + bad.body, {.wait_ready = false});
    ASSERT_TRUE(core.has_value()) << core.error();
    EXPECT_EQ(core->wait_for_exit(std::chrono::seconds(10)), 1);
    const auto log = core->log();
    // The same text as in the check, but logged as fatal and behind a prefix.
    EXPECT_NE(log.find("level=fatal msg=\"Parse config error: " + bad.expected), std::string::npos) << log;
    // No port may be opened before the whole profile is accepted.
    EXPECT_EQ(log.find("listening at"), std::string::npos) << log;
}

// The numbers in the messages count from zero: the second proxy of UnknownType is "proxy 1".
// GroupLoop is refused although B also has DIRECT, because A leads to B and B back to A.
// ProviderPath climbs two levels up and so leaves the working directory.
INSTANTIATE_TEST_SUITE_P(
    Profiles, StandinConfigErrors,
    ::testing::Values(
        BadProfile{"UnknownType",
                   "proxies:\n  - {name: a, type: ss, server: 127.0.0.1, port: 1}\n  - {name: b, type: warp, server: "
                   "127.0.0.1, port: 1}\n",
                   "proxy 1: unsupport proxy type: warp"},
        BadProfile{"MissingServer", "proxies:\n  - {name: a, type: vless, port: 1}\n", "proxy 0: missing field server"},
        BadProfile{"MissingPort", "proxies:\n  - {name: a, type: http, server: 127.0.0.1}\n",
                   "proxy 0: missing field port"},
        BadProfile{"DuplicateName",
                   "proxies:\n  - {name: a, type: ss, server: x, port: 1}\n  - {name: a, type: ss, server: x, port: 2}\n",
                   "proxy a is the duplicate name"},
        BadProfile{"UnknownMember",
                   "proxies:\n  - {name: a, type: ss, server: x, port: 1}\nproxy-groups:\n  - {name: G, type: select, "
                   "proxies: [a, ghost]}\n",
                   "proxy group[0]: 'ghost' not found"},
        BadProfile{"GroupLoop",
                   "proxy-groups:\n  - {name: A, type: select, proxies: [B]}\n  - {name: B, type: fallback, proxies: "
                   "[A, DIRECT]}\n",
                   "loop is detected in ProxyGroup"},
        BadProfile{"RuleTarget", "rules:\n  - MATCH,Nowhere\n", "rules[0] [MATCH,Nowhere] error: proxy [Nowhere] not found"},
        BadProfile{"GeoData", "rules:\n  - GEOIP,CN,DIRECT\n  - MATCH,DIRECT\n", "can't initial GeoIP: can't download"},
        BadProfile{"ProviderPath",
                   "rule-providers:\n  p: {type: file, behavior: domain, path: ../../outside.yaml}\nrules:\n  - "
                   "RULE-SET,p,DIRECT\n",
                   "parse rule-provider p error: path is not subpath of home directory or SAFE_PATHS"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StandinCore, VersionAndAcceptedProfileCheck) {
    TempDir dir;
    // An unknown top-level key must not make the check fail, unlike the errors inside known
    // sections above.
    const auto [code, output] = check_profile(
        dir.path(), "mixed-port: 1\nproxies:\n  - {name: a, type: hy2, server: x, port: 1}\nunknown-key: [1, 2]\n");
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(output.find("level=error"), std::string::npos) << output;

    // The output goes to a file, which is read after the process has ended and so is complete.
    auto child = ChildProcess::start({standin_executable(), {"-v"}, {}, dir / "version.txt"});
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->wait_for(std::chrono::seconds(10)), 0);
    EXPECT_NE(corvent::testing::read_text(dir / "version.txt").find("Mihomo"), std::string::npos);
}

TEST(StandinCore, EchoesItsArgumentsAndSafePathsFirst) {
    TempDir dir;
    // Spaces, non-ASCII text and a final separator (a backslash on Windows)
    // reach the core unchanged.
    const auto work = dir / "工作 work dir with spaces" / "";
    // The variable is set for this core and its value contains non-ASCII text, which must come
    // back unchanged in the state below.
    auto core = StandinCore::start(work, kBaseProfile, {.environment = {{"SAFE_PATHS", "/x/路径"}}});
    ASSERT_TRUE(core.has_value()) << core.error();
    const auto log = core->log();
    // Just the first line is examined, because the arguments have to be logged before anything
    // else.
    const auto first_line = log.substr(0, log.find('\n'));
    EXPECT_NE(first_line.find("argv="), std::string::npos) << first_line;
    EXPECT_NE(first_line.find("work dir with spaces"), std::string::npos) << first_line;
    // The log says merely that the variable is set; its value is checked through the state route.
    EXPECT_NE(first_line.find("SAFE_PATHS=set"), std::string::npos) << first_line;

    const auto [status, body] = core->request("GET", "/x-standin/state");
    ASSERT_EQ(status, 200);
    const auto state = corvent::json::parse_strict(body).value();
    // Compares the whole working directory as UTF-8, including its final separator.
    EXPECT_EQ(state["argv"][2].get<std::string>(), corvent::utf::path_to_utf8(work));
    EXPECT_EQ(state["safePaths"], "/x/路径");
    EXPECT_EQ(state["mixedPort"], core->mixed_port());
    // Log lines have the core's shape.
    EXPECT_TRUE(log.starts_with("time=\"")) << log;
    EXPECT_NE(log.find("\" level=info msg=\"RESTful API listening at: 127.0.0.1:"), std::string::npos) << log;
}

TEST(StandinCore, ReadinessAnswerComesInOneWriteAndNeedsTheSecret) {
    TempDir dir;
    auto core = StandinCore::start(dir.path(), kBaseProfile);
    ASSERT_TRUE(core.has_value()) << core.error();
    TestClient probe(core->controller_port());
    probe.send("GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer test-secret\r\n"
               "Connection: close\r\n\r\n");
    // receive(1) stops after the first read that brings data. Status line and body must therefore
    // both be in that piece, or the search for "version" fails.
    const auto reply = probe.receive(1);  // a single read
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
    EXPECT_NE(reply.find("\"version\""), std::string::npos) << reply;

    // The right secret plus one character, so a comparison of just the beginning would let it
    // through.
    const auto wrong = raw_exchange(core->controller_port(),
                                    "GET /version HTTP/1.1\r\nAuthorization: Bearer test-secretX\r\n"
                                    "Connection: close\r\n\r\n");
    EXPECT_TRUE(wrong.starts_with("HTTP/1.1 401")) << wrong;
}

TEST(StandinCore, KeepsManyKeepAliveConnectionsOpen) {
    TempDir dir;
    auto core = StandinCore::start(dir.path(), kBaseProfile);
    ASSERT_TRUE(core.has_value()) << core.error();
    const std::string request =
        "GET /configs HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer test-secret\r\n\r\n";
    std::vector<std::unique_ptr<TestClient>> clients;
    // All 40 requests are sent before a single reply is read, so the core has to hold the
    // connections side by side.
    for (int i = 0; i < 40; ++i) {
        clients.push_back(std::make_unique<TestClient>(core->controller_port()));
        clients.back()->send(request);
    }
    // The first round reads the replies to the requests above. The second sends another request on
    // the same sockets, which works only if the core kept them open after its first reply.
    for (int round = 0; round < 2; ++round) {
        for (auto& client : clients) {
            if (round == 1) client->send(request);
            const auto reply = client->receive(1);
            EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
        }
    }
}

// One profile ending and whether the marker file must exist once the core is ready.
struct TunAnnouncement {
    const char* name;
    std::string profile_tail;
    bool announced;
};

TEST(StandinCore, AnnouncesAnAdapterWithItsProcessIdWhileItsProfileEnablesTun) {
    const std::vector<TunAnnouncement> cases = {
        {"TUN enabled", "tun:\n  enable: true\n", true},
        {"no TUN section", "", false},
        {"TUN disabled", "tun:\n  enable: false\n", false},
        {"TUN enabled, announcement held back", "tun:\n  enable: true\nx-standin:\n  tun-adapter: false\n", false},
    };
    for (const TunAnnouncement& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto marker = dir / "run" / std::string(kTunMarkerFile);
        // Declared outside the block, as it is needed after the core in there has been destroyed.
        std::optional<std::uint32_t> pid;
        {
            auto core = StandinCore::start(dir / "run", kBaseProfile + c.profile_tail);
            ASSERT_TRUE(core.has_value()) << core.error();
            std::error_code ignored;
            // Checked as soon as the start returns, so the marker has to be written before the
            // core reports ready. The overload with an error code keeps a failed lookup from
            // throwing.
            ASSERT_EQ(std::filesystem::exists(marker, ignored), c.announced);
            // Without a marker there is no id to follow, so the case ends here.
            if (!c.announced) continue;
            pid = static_cast<std::uint32_t>(std::stoul(corvent::testing::read_text(marker)));
            // A wait of zero asks whether the process lives right now.
            EXPECT_TRUE(corvent::testing::still_alive_after(*pid, std::chrono::seconds(0)));
        }
        // The id is the core's own: it goes with the core.
        EXPECT_FALSE(corvent::testing::still_alive_after(*pid, std::chrono::seconds(30)));
    }
}

TEST(StandinCore, TestHooksShapeStartAndExit) {
    TempDir dir;
    {
        // The version route answers 503 here, so the usual wait for readiness would not succeed.
        auto core = StandinCore::start(dir / "a", kBaseProfile, {.environment = {{"STANDIN_VERSION_STATUS", "503"}},
                                                                 .wait_ready = false});
        ASSERT_TRUE(core.has_value());
        // Not ready by the product's rule, so wait for the controller to answer at all.
        std::string reply;
        // Up to 500 attempts with 20 ms between them. An empty reply means that the controller
        // does not answer yet, and the first one with content ends the loop.
        for (int i = 0; i < 500 && reply.empty(); ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            reply = raw_exchange(core->controller_port(),
                                 "GET /version HTTP/1.1\r\nAuthorization: Bearer test-secret\r\nConnection: close\r\n\r\n",
                                 std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 503")) << reply;
        // The code asked for in the request must come back as the exit code of the process.
        EXPECT_EQ(core->request("POST", "/x-standin/exit", R"({"code":7})").first, 204);
        EXPECT_EQ(core->wait_for_exit(std::chrono::seconds(10)), 7);
    }
    {
        // Here the profile itself ends the core after 50 ms with code 3, without a request.
        auto core = StandinCore::start(dir / "b", std::string(kBaseProfile) + "x-standin:\n  exit-after-ms: 50\n  exit-code: 3\n",
                                       {.wait_ready = false});
        ASSERT_TRUE(core.has_value());
        EXPECT_EQ(core->wait_for_exit(std::chrono::seconds(10)), 3);
    }
    {
        // With the controller left out there is no port to send an exit request to, so a timer
        // ends the core. No exit code is given, and 0 is expected.
        auto core = StandinCore::start(dir / "c", kBaseProfile, {.environment = {{"STANDIN_NO_CONTROLLER", "1"},
                                                                                 {"STANDIN_EXIT_AFTER_MS", "300"}},
                                                                 .wait_ready = false});
        ASSERT_TRUE(core.has_value());
        EXPECT_EQ(core->wait_for_exit(std::chrono::seconds(10)), 0);
        EXPECT_EQ(core->log().find("RESTful API listening"), std::string::npos);
        // The proxy port must open all the same, which shows that just the controller is missing.
        EXPECT_NE(core->log().find("Mixed(http+socks) proxy listening at"), std::string::npos);
    }
}

// The core notices a closed client a little later, so its list is polled, for about five seconds
// plus the time of the requests. An answer that cannot be parsed counts as "not yet".
bool wait_until_no_connections(const StandinCore& core) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto listed = corvent::json::parse_strict(core.request("GET", "/connections").second);
        if (listed && (*listed)["connections"].empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Traffic: a client of core A asks for "origin.test"; A's selected node is
// an upstream proxy that is core B's mixed port; B goes direct to the
// loopback origin.
class StandinTraffic : public ::testing::Test {
protected:
    void SetUp() override {
        // Started first, because the other core's profile needs its mixed port. It alone maps
        // origin.test to loopback, so a request for that name succeeds only if the first core
        // passes the name on unresolved.
        auto b = StandinCore::start(dir / "b", std::string(kBaseProfile) + "mode: direct\nhosts:\n  origin.test: 127.0.0.1\n");
        ASSERT_TRUE(b.has_value()) << b.error();
        upstream.emplace(std::move(*b));
        // `fill` replaces {up} here; the placeholders of the head stay open for the start.
        // "carried" uses a protocol that is not spoken, and local.test can be reached without the
        // upstream core.
        const auto profile = fill(std::string(kBaseProfile) + R"(mode: rule
proxies:
  - {name: via-http, type: http, server: 127.0.0.1, port: {up}}
  - {name: via-socks, type: socks5, server: 127.0.0.1, port: {up}}
  - {name: carried, type: vless, server: 203.0.113.9, port: 443}
proxy-groups:
  - {name: Proxy, type: select, proxies: [via-http, via-socks, DIRECT]}
hosts:
  local.test: 127.0.0.1
rules:
  - DOMAIN-SUFFIX,origin.test,Proxy
  - DOMAIN,blocked.test,REJECT
  - DOMAIN-KEYWORD,carry,carried
  - MATCH,DIRECT
)",
                                  {{"up", std::to_string(upstream->mixed_port())}});
        auto a = StandinCore::start(dir / "a", profile);
        ASSERT_TRUE(a.has_value()) << a.error();
        core.emplace(std::move(*a));
    }

    // Comes before both cores so that it is removed after they have ended.
    TempDir dir;
    std::optional<StandinCore> upstream;
    std::optional<StandinCore> core;
    LoopbackOrigin origin;
};

TEST_F(StandinTraffic, Socks5CarriesThroughTheSelectedNodeAndIsCounted) {
    // The same exchange over both upstream protocols. The order matters for the totals at the end,
    // which add up both rounds.
    for (const char* node : {"via-socks", "via-http"}) {
        ASSERT_EQ(core->request("PUT", "/proxies/Proxy", std::string(R"({"name":")") + node + "\"}").first, 204);
        TestClient client(core->mixed_port());
        client.send(socks5_connect_request("origin.test", origin.port()));
        // 2 bytes for the greeting and 10 for the CONNECT reply. Index 3 is the second byte of
        // that reply, its result code.
        const auto handshake = client.receive(12);
        ASSERT_EQ(handshake.size(), 12u);
        EXPECT_EQ(handshake[3], '\x00') << node;  // succeeded
        client.send("ping through " + std::string(node));
        // "ping through " has 13 characters, so with "via-socks" 13 + 9 = 22 bytes come back.
        EXPECT_EQ(client.receive(13 + std::strlen(node)), "ping through " + std::string(node));

        const auto [status, body] = core->request("GET", "/connections");
        ASSERT_EQ(status, 200);
        const auto listed = corvent::json::parse_strict(body).value();
        ASSERT_EQ(listed["connections"].size(), 1u) << body;
        // The node that carries the connection comes first, then the group that chose it.
        EXPECT_EQ(listed["connections"][0]["chains"], (corvent::json::Json{node, "Proxy"}));
        // Counts the payload alone; the bytes of the SOCKS5 handshake are not part of it.
        EXPECT_EQ(listed["connections"][0]["upload"], 13 + std::strlen(node));
        EXPECT_EQ(listed["connections"][0]["rule"], "DomainSuffix");
        client.close();
        // The next round counts its own connection only.
        EXPECT_TRUE(wait_until_no_connections(*core)) << core->request("GET", "/connections").second;
    }
    const auto log = core->log();
    // The log names target, matched rule, group and chosen node in one line.
    EXPECT_NE(log.find("--> origin.test:" + std::to_string(origin.port()) +
                       " match DomainSuffix(origin.test) using Proxy[via-http]"),
              std::string::npos)
        << log;
    const auto [status, body] = core->request("GET", "/connections");
    const auto totals = corvent::json::parse_strict(body).value();
    // Totals must survive the closed connections: 13 + 9 from the first round and 13 + 8 from the
    // second give 43.
    EXPECT_GE(totals["uploadTotal"].get<std::uint64_t>(), 2u * 13 + 9 + 8);
}

TEST_F(StandinTraffic, HttpProxyFormsReachTheOrigin) {
    ASSERT_EQ(core->request("PUT", "/proxies/Proxy", R"({"name":"via-http"})").first, 204);
    const auto port = std::to_string(origin.port());
    TestClient tunnel(core->mixed_port());
    tunnel.send("CONNECT origin.test:" + port + " HTTP/1.1\r\nHost: origin.test:" + port + "\r\n\r\n");
    // The reply is exactly 39 bytes long, blank line included. Nothing may follow it before the
    // client has sent something.
    EXPECT_EQ(tunnel.receive(39), "HTTP/1.1 200 Connection established\r\n\r\n");
    tunnel.send("hello");
    EXPECT_EQ(tunnel.receive(5), "hello");

    // The fixture's origin only echoes, so a second one with a fixed HTTP reply is used here.
    LoopbackOrigin web(std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"));
    const auto web_port = std::to_string(web.port());
    TestClient plain(core->mixed_port());
    // A proxy request carries the full URL, while the origin must get just the path.
    plain.send("GET http://origin.test:" + web_port + "/path?q=1 HTTP/1.1\r\nHost: origin.test:" + web_port +
               "\r\nProxy-Connection: keep-alive\r\n\r\n");
    // The large count makes this read until the connection closes, so the whole answer can be
    // checked at both ends.
    const auto answer = plain.receive(1 << 20);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nok")) << answer;
    // One forwarded request means one connection at the origin, although two cores lie in between.
    ASSERT_EQ(web.received().size(), 1u);
    const auto forwarded = web.received()[0];
    EXPECT_TRUE(forwarded.starts_with("GET /path?q=1 HTTP/1.1\r\n")) << forwarded;
    // This header is meant for the proxy and must not be passed on; the forwarded request asks for
    // closing instead.
    EXPECT_EQ(forwarded.find("Proxy-Connection"), std::string::npos) << forwarded;
    EXPECT_NE(forwarded.find("Connection: close"), std::string::npos) << forwarded;
}

TEST_F(StandinTraffic, RejectAndOutsideAddressesAreRefused) {
    TestClient rejected(core->mixed_port());
    rejected.send(socks5_connect_request("blocked.test", 80));
    const auto reply = rejected.receive(12);
    // A refusal also has the full 12 bytes; it differs in the result code.
    ASSERT_EQ(reply.size(), 12u);
    EXPECT_EQ(reply[3], '\x02');  // not allowed by the rules

    // The node of a protocol the stand-in cannot speak is carried directly,
    // and so refused for an outside address.
    TestClient outside(core->mixed_port());
    // Matches the rule for the keyword "carry", so it is the node "carried" that is chosen.
    outside.send("CONNECT carry.example:443 HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(outside.receive(100).starts_with("HTTP/1.1 502")) ;
    TestClient literal(core->mixed_port());
    // Matches no rule but the last and so goes direct, where the address itself is the reason for
    // the refusal.
    literal.send("CONNECT 203.0.113.7:443 HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(literal.receive(100).starts_with("HTTP/1.1 502"));
    const auto log = core->log();
    // Two different reasons: a name without a hosts entry is not resolved, and a literal address
    // outside loopback is not dialled.
    EXPECT_NE(log.find("dns resolve refused for carry.example"), std::string::npos) << log;
    EXPECT_NE(log.find("203.0.113.7 is outside loopback"), std::string::npos) << log;
    // None of the three attempts may have reached the origin.
    EXPECT_EQ(origin.accepted(), 0u);
}

TEST_F(StandinTraffic, ClosingAConnectionEndsBothSides) {
    TestClient client(core->mixed_port());
    // The first core has a hosts entry for this name and sends it direct, so the upstream core is
    // not involved.
    client.send(socks5_connect_request("local.test", origin.port()));
    ASSERT_EQ(client.receive(12).size(), 12u);
    // After this round trip the connection is fully set up and must be in the list.
    client.send("x");
    ASSERT_EQ(client.receive(1), "x");
    const auto listed = corvent::json::parse_strict(core->request("GET", "/connections").second).value();
    ASSERT_EQ(listed["connections"].size(), 1u);
    const auto id = listed["connections"][0]["id"].get<std::string>();
    EXPECT_EQ(core->request("DELETE", "/connections/" + id).first, 204);
    EXPECT_TRUE(client.closed_by_peer());
    // The id is gone after the first request, so the second finds nothing.
    EXPECT_EQ(core->request("DELETE", "/connections/" + id).first, 404);
}

TEST_F(StandinTraffic, ADownNodeFailsDelayTestsRefusesDialsAndClosesItsConnections) {
    // The upstream core must be reached through the node that is about to go down.
    ASSERT_EQ(core->request("PUT", "/proxies/Proxy", R"({"name":"via-socks"})").first, 204);
    TestClient open(core->mixed_port());
    open.send(socks5_connect_request("origin.test", origin.port()));
    ASSERT_EQ(open.receive(12).size(), 12u);
    open.send("x");
    ASSERT_EQ(open.receive(1), "x");

    // Goes to set_proxy, which marks the node and closes the connections through it; the client
    // sees that as an end of file.
    ASSERT_EQ(core->request("PUT", "/x-standin/proxies/via-socks", R"({"down":true})").first, 204);
    EXPECT_TRUE(open.closed_by_peer());
    // Asks for a delay test with a limit of 2000 ms and returns the status alone. The URL is
    // percent-encoded because it is itself a query value.
    const auto delay = [&](const std::string& name) {
        return core->request("GET", "/proxies/" + name + "/delay?timeout=2000&url=http%3A%2F%2F127.0.0.1%2F").first;
    };
    EXPECT_EQ(delay("via-socks"), 503);
    // Both nodes lead to the same upstream core, so this shows that just the one node is down and
    // not what lies behind it.
    EXPECT_EQ(delay("via-http"), 200);
    const auto record = corvent::json::parse_strict(core->request("GET", "/proxies/via-socks").second).value();
    EXPECT_EQ(record["alive"], false);

    // New connections through it fail as a failed dial, in both protocols.
    TestClient socks(core->mixed_port());
    socks.send(socks5_connect_request("origin.test", origin.port()));
    const auto refused = socks.receive(12);
    // The failure arrives as a complete SOCKS5 reply and not as a dropped connection.
    ASSERT_EQ(refused.size(), 12u);
    EXPECT_EQ(refused[3], '\x05');  // general failure
    const auto port = std::to_string(origin.port());
    TestClient http(core->mixed_port());
    http.send("CONNECT origin.test:" + port + " HTTP/1.1\r\nHost: origin.test:" + port + "\r\n\r\n");
    // For an HTTP client the same failed dial is a 502.
    EXPECT_TRUE(http.receive(100).starts_with("HTTP/1.1 502"));
    EXPECT_NE(core->log().find("error: via-socks is down"), std::string::npos) << core->log();

    // "fail" alone only fails delay tests; back up, the node carries again.
    ASSERT_EQ(core->request("PUT", "/x-standin/proxies/via-socks", R"({"down":false,"fail":true})").first, 204);
    // Still 503, now because of `fail` and no longer because of `down`.
    EXPECT_EQ(delay("via-socks"), 503);
    TestClient again(core->mixed_port());
    again.send(socks5_connect_request("origin.test", origin.port()));
    const auto carried = again.receive(12);
    ASSERT_EQ(carried.size(), 12u);
    EXPECT_EQ(carried[3], '\x00');
    // A number is not taken for a bool, so the request is refused and changes nothing.
    EXPECT_EQ(core->request("PUT", "/x-standin/proxies/via-socks", R"({"down":1})").first, 400);
}

TEST_F(StandinTraffic, StateNamesTheProcessAndAProfileCanStartANodeDown) {
    const auto pid_of = [](const StandinCore& running) {
        const auto state = corvent::json::parse_strict(running.request("GET", "/x-standin/state").second).value();
        // A missing or unusable id becomes 0, which the first check below rejects.
        return corvent::json::as_u64(state["pid"]).value_or(0);
    };
    // A third core beside the two of the fixture, with a directory of its own. One node is down
    // from the start and the other serves as the control.
    auto down = StandinCore::start(dir / "down", std::string(kBaseProfile) + R"(proxies:
  - {name: gone, type: ss, server: 127.0.0.1, port: 1, x-standin-down: true}
  - {name: here, type: ss, server: 127.0.0.1, port: 1}
)");
    ASSERT_TRUE(down.has_value()) << down.error();
    EXPECT_GT(pid_of(*core), 0u);
    // Two cores running at the same time must report different ids.
    EXPECT_NE(pid_of(*core), pid_of(*down));
    EXPECT_EQ(down->request("GET", "/proxies/gone/delay?timeout=2000&url=http%3A%2F%2F127.0.0.1%2F").first, 503);
    EXPECT_EQ(down->request("GET", "/proxies/here/delay?timeout=2000&url=http%3A%2F%2F127.0.0.1%2F").first, 200);
}

}  // namespace
}  // namespace standin::testing
