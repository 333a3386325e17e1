// The probes over HTTPS to the stand-ins of the public services, by the
// built-in table's own names, through the stand-in core: the test CA
// trusted, a wrong certificate refused, faults set through the control
// server.
#include <gtest/gtest.h>

#include "corvent/auth/deployment.hpp"
#include "corvent/client_runtime/exit_probe.hpp"
#include "corvent/client_runtime/unlock_test.hpp"
#include "node_controls_test_support.hpp"
#include "standin_control.hpp"

namespace corvent::client_runtime {
namespace {

// One node is the only member of "Proxy", and the single MATCH rule sends all traffic there, so
// every lookup and unlock probe leaves through de-1.
constexpr std::string_view kProfile =
    "proxies:\n"
    "  - {name: de-1, type: ss, server: 127.0.0.1, port: 9, cipher: aes-128-gcm, password: p, x-standin-delay: 20}\n"
    "proxy-groups:\n"
    "  - {name: Proxy, type: select, proxies: [de-1]}\n"
    "rules:\n"
    "  - MATCH,Proxy\n";

// Names a service's listener the way the control server expects it: a URL on host "example.test"
// gives "example.test:443", whatever its path. The parse result is used unchecked, so the URL must
// be valid.
std::string listener_of(const std::string& url) { return std::string(Url::parse(url)->host()) + ":443"; }

class ProbeStandins : public IsolatedStateTest {
protected:
    // Faults are cleared before the connection is made, so none set earlier can affect it. A fatal
    // failure here makes GoogleTest skip the test body.
    void SetUp() override {
        IsolatedStateTest::SetUp();
        ASSERT_TRUE(control.available()) << "run inside with-standins";
        ASSERT_TRUE(control.reset());
        table = builtin_probe_table();
        table.trust_pem = std::string(auth::operator_deployment().ca_pem);
        auto connected = state->connect(ConnectRequest{}, standin_profile(kProfile));
        ASSERT_TRUE(connected) << connected.error().to_json().dump();
    }
    // GoogleTest also runs this after a failed SetUp, when the control server may be out of reach,
    // so the result of the reset is ignored.
    void TearDown() override {
        (void)control.reset();
        IsolatedStateTest::TearDown();
    }
    // A fault on one service's listener.
    void fault(const std::string& url, const json::Json& what) {
        // A fatal assertion in a helper leaves only the helper; the calling test is marked failed
        // but carries on.
        ASSERT_TRUE(control.fault({{"listener", listener_of(url)}, {"fault", what}}));
    }

    auth::testing::StandinControl control;
    ProbeTable table;
};

TEST_F(ProbeStandins, ExitAddressAndEveryUnlockTarget) {
    const auto probe = network_probe(*state, table);
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(probe->address, (ExitAddress{"192.***.***.10", "DE"}));
    // Pinning the count keeps the loop below from passing on an empty or shortened table.
    ASSERT_EQ(table.unlock_targets.size(), 12U);
    for (const auto& target : table.unlock_targets) {
        SCOPED_TRACE(target.service_id);
        const auto result = test_unlock(*state, table, UnlockTestRequest{target.service_id});
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->status_code, 200);
        EXPECT_EQ(result->status, "supported");
    }
}

// The lookups back each other up: one that fails or gives no address hands over to another. When
// all three fail in different ways, the error reported is that of the echo service, here the
// oversized reply.
TEST_F(ProbeStandins, LookupFaults) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, json::Json>> faults;
        std::expected<ExitAddress, std::string> expected;
    };
    // The lower-case country code is deliberate input: the second case expects it back as "JP",
    // with the middle of the IPv6 address masked.
    const json::Json ipv6 = {{"body", R"({"ip":"2001:db8::1","country_code":"jp"})"}};
    const std::vector<Case> cases = {
        {"trace refused", {{table.trace_url, {{"action", "refuse"}}}}, ExitAddress{"192.***.***.10", "DE"}},
        {"trace without ip, geolocation IPv6", {{table.trace_url, {{"body", "loc=DE\n"}}}, {table.geolocation_url, ipv6}},
         ExitAddress{"2001:\u2026:1", "JP"}},
        {"all three broken",
         {{table.trace_url, {{"status", 503}}}, {table.geolocation_url, {{"body", "not json"}}},
          {table.echo_url, {{"body_size", 4097}}}},
         std::unexpected(std::string(kExitReplyTooLarge))},
        {"wrong certificates", 
         {{table.trace_url, {{"certificate", "foreign-ca"}}}, {table.geolocation_url, {{"certificate", "other-name"}}},
          {table.echo_url, {{"certificate", "foreign-ca"}}}},
         std::unexpected(std::string(kExitFetchFailed))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults stay set until a reset, so without this one the refused trace listener of the
        // first case would carry over into the next.
        ASSERT_TRUE(control.reset());
        for (const auto& [url, what] : c.faults) fault(url, what);
        const auto probe = network_probe(*state, table);
        if (c.expected) {
            ASSERT_TRUE(probe) << probe.error();
            EXPECT_EQ(probe->address, *c.expected);
        } else {
            ASSERT_FALSE(probe);
            EXPECT_EQ(probe.error(), c.expected.error());
        }
    }
}

// An HTTP refusal is still an answer, so status 451 yields a result marked "unsupported". A failed
// TLS handshake yields no result at all, only the send error.
TEST_F(ProbeStandins, UnlockFaults) {
    const std::string claude = *unlock_target_url(table, "claude");
    fault(claude, {{"status", 451}});
    auto result = test_unlock(*state, table, UnlockTestRequest{"claude"});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, "unsupported");
    // Removes the 451 so that the certificate is the only thing wrong in the second half.
    ASSERT_TRUE(control.reset());
    fault(claude, {{"certificate", "foreign-ca"}});
    result = test_unlock(*state, table, UnlockTestRequest{"claude"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kUnlockSendFailed);
}

}  // namespace
}  // namespace corvent::client_runtime
