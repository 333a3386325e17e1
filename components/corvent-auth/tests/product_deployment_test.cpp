// The deployment values a program is built with make a configuration the client starts with.
#include <gtest/gtest.h>

#include <algorithm>

#include "corvent/auth/deployment.hpp"
#include "corvent/auth/discovery_config.hpp"
#include "corvent/auth/gateway.hpp"
#include "corvent/auth/panel_auth_client.hpp"

namespace corvent::auth {
namespace {

// Checks that the deployment values built into the program are enough to create both the panel
// client and the shared gateway. The expected counts belong together: the client's three sealed
// origins correspond to the three of the gateway's five origins that are marked sealed.
TEST(ProductDeployment, BuildsThePanelClientWithEveryOrigin) {
    auto client = PanelAuthClient::create(builtin_discovery_config());
    ASSERT_TRUE(client.has_value()) << client.error().display();
    EXPECT_TRUE((*client)->seal_key().has_value());
    EXPECT_EQ((*client)->sealed_origins().size(), 3u);
}

TEST(ProductDeployment, BuildsTheGatewayWithTheSealedOrigins) {
    const Gateway* gateway = Gateway::global();
    ASSERT_NE(gateway, nullptr);
    ASSERT_EQ(gateway->origins().size(), 5u);
    EXPECT_EQ(std::ranges::count_if(gateway->origins(), [](const GatewayOrigin& o) { return o.sealed; }), 3);
    // A second call must return the same pointer, so callers share one gateway.
    EXPECT_EQ(Gateway::global(), gateway);
}

TEST(ProductDeployment, SealLabelIsSeventeenPrintableCharacters) {
    const std::string_view label = operator_deployment().seal_label;
    EXPECT_EQ(label.size(), 17u);
    // 0x20 to 0x7E is printable ASCII, the space included.
    EXPECT_TRUE(std::ranges::all_of(label, [](char c) { return c >= 0x20 && c <= 0x7E; }));
}

}  // namespace
}  // namespace corvent::auth
