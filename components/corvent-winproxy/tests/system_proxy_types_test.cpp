/*
 * Pins the exact fields of a loopback endpoint and the exact display() text of five
 * SystemProxyError forms, so a change in wording or punctuation fails here.
 */
#include <gtest/gtest.h>

#include "corvent/winproxy/system_proxy_types.hpp"

namespace corvent::winproxy {
namespace {

TEST(SystemProxyTypes, LoopbackEndpointAndErrorTexts) {
    const ProxyEndpoint endpoint = ProxyEndpoint::loopback(7890);
    EXPECT_EQ(endpoint.server, "127.0.0.1:7890");
    EXPECT_EQ(endpoint.override_list, "<local>;localhost;127.*");
    // The port is part of equality: 7890 and 7891 must give unequal endpoints.
    EXPECT_NE(endpoint, ProxyEndpoint::loopback(7891));

    // Two different errors, so the rollback_failed text shows which argument lands where: write
    // comes first, in the first parentheses, and undo follows in the second. With equal errors,
    // swapped arguments would pass.
    const BackendError write{"write ProxyServer", "Access is denied. (os error 5)"};
    const BackendError undo{"restore ProxyEnable", "changed by another program"};
    const std::pair<SystemProxyError, const char*> cases[] = {
        {SystemProxyError::owned_by_other_instance(4242), "another Corvent process owns the system proxy (pid 4242)"},
        {SystemProxyError::backend(write), "proxy backend failed: write ProxyServer: Access is denied. (os error 5)"},
        {SystemProxyError::rolled_back(write),
         "system proxy apply failed and the original settings were restored: write ProxyServer: Access is denied. (os error 5)"},
        {SystemProxyError::external_preserved(write),
         "system proxy apply failed; external settings were preserved: write ProxyServer: Access is denied. (os error 5)"},
        {SystemProxyError::rollback_failed(write, undo),
         "system proxy apply failed (write ProxyServer: Access is denied. (os error 5)); rollback also failed "
         "(restore ProxyEnable: changed by another program)"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

}  // namespace
}  // namespace corvent::winproxy
