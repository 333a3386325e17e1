// The panel commands against the stand-in operator over real TLS: direct and through the gateway (with its
// backup and sealed fallbacks), exact queries, the reply limit on the wire and a hung order.
#include <gtest/gtest.h>

#include "corvent/auth/discovery_config.hpp"
#include "corvent/auth/gateway.hpp"
#include "corvent/http/client.hpp"
#include "corvent/panel_service/panel_commands.hpp"
#include "standin_control.hpp"

namespace corvent::panel {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

constexpr std::string_view kAuthorization = "Bearer panel-test";
const std::string kPrimaryBase = "https://primary.test/v1/projects/quendara/api/v1/";
const std::string kBackupBase = "https://backup.test/v1/projects/quendara/api/v1/";
// Must stay equal to the path of both bases above: panel_requests() picks out panel traffic by it
// and cuts it off each target.
const std::string kPanelPath = "/v1/projects/quendara/api/v1/";

class PanelStandin : public ::testing::Test {
protected:
    // A skip here also keeps the test body from running. Authorising comes after the reset, an
    // order the reply limit test repeats in each round.
    void SetUp() override {
        if (!control.available()) GTEST_SKIP() << "not run inside with-standins";
        ASSERT_TRUE(control.reset());
        ASSERT_TRUE(control.post("/__panel/authorize", json::Json{{"authorization", kAuthorization}}).has_value());
    }
    void TearDown() override {
        // gtest calls TearDown after a skipped SetUp as well, hence the second availability check.
        if (control.available()) control.reset();
    }

    // A gateway over the test deployment whose client gives up after `total`.
    void use_gateway(std::chrono::milliseconds total = 10s) {
        auto options = auth::Gateway::client_options();
        options.total_timeout = total;
        auto client = http::make_http_client(options);
        ASSERT_TRUE(client.has_value());
        gateway_ = auth::Gateway::create(auth::builtin_discovery_config(), *client);
        ASSERT_NE(gateway_, nullptr);
    }

    // Takes the bare gateway pointer at the time of the call, so use_gateway() has to come first;
    // without it the pointer is null and the requests go direct. The base is captured by value
    // because the credentials callback outlives this parameter.
    PanelAccess access(std::string base) const {
        return {[base]() -> std::expected<login::PanelCredentials, std::string> {
                    return login::PanelCredentials{secret::SecretText(base), secret::SecretText(kAuthorization)};
                },
                PanelRoute{gateway_.get(), http::make_http_client}};
    }

    void fault(const json::Json& rule) { ASSERT_TRUE(control.fault(rule)); }

    // The panel requests the stand-ins received, each as "listener method target" (sealed ones opened).
    Strings panel_requests() const {
        Strings seen;
        for (const auto& entry : control.log()) {
            const json::Json inner = entry.contains("inner") ? entry.at("inner") : json::Json();
            // A sealed request carries its own method and path in inner, so both are read from
            // there; an inner that is absent or null means a plain request.
            const bool sealed = !inner.is_null();
            const json::Json& where = sealed ? inner.at("path") : entry.at("target");
            if (!where.is_string()) continue;  // a connection that carried no request
            const std::string target = where.get<std::string>();
            if (!target.starts_with(kPanelPath)) continue;
            seen.push_back(entry.at("listener").get<std::string>() + " " +
                           (sealed ? inner.at("method") : entry.at("method")).get<std::string>() + " " +
                           target.substr(kPanelPath.size()));
        }
        return seen;
    }

    auth::testing::StandinControl control;
    std::unique_ptr<auth::Gateway> gateway_;
};

TEST_F(PanelStandin, ListQueriesArriveSpelledAsThePanelWantsThem) {
    const PanelAccess panel = access(kBackupBase);
    ASSERT_TRUE(service_notices(panel).has_value());
    ASSERT_TRUE(service_tickets(panel).has_value());
    // Page 5000 arrives as current=1000, so a page that is too high is capped and not refused. The
    // exact list also pins the spelling, pageSize for notices but page_size for the other two.
    ASSERT_TRUE(service_commission_records(panel, PageRequest{5000}).has_value());
    EXPECT_EQ(panel_requests(), (Strings{"backup.test:443 GET user/notice/fetch?current=1&pageSize=20",
                                         "backup.test:443 GET user/ticket/fetch?current=1&page_size=50",
                                         "backup.test:443 GET user/invite/details?current=1000&page_size=20"}));
}

TEST_F(PanelStandin, AnUnknownAccessValueIsAuthRejected) {
    // Built by hand because access() supplies the authorised value; the null gateway makes the
    // call go direct.
    const PanelAccess panel{[]() -> std::expected<login::PanelCredentials, std::string> {
                                return login::PanelCredentials{secret::SecretText(kBackupBase),
                                                               secret::SecretText("Bearer nobody")};
                            },
                            PanelRoute{nullptr, http::make_http_client}};
    EXPECT_EQ(service_user_info(panel).error(), "auth_rejected");
}

TEST_F(PanelStandin, ABaseOnThePrimarySurvivesARefusingPrimaryAndBackup) {
    use_gateway();
    // Only the two port 443 listeners refuse, which leaves port 80 of the backup host as the way
    // through. The single logged request shows that the plans came over it.
    fault({{"listener", "primary.test:443"}, {"fault", "refuse"}});
    fault({{"listener", "backup.test:443"}, {"fault", "refuse"}});
    const auto plans = service_plans(access(kPrimaryBase));
    ASSERT_TRUE(plans.has_value()) << plans.error();
    EXPECT_EQ(plans->size(), 2u);
    const Strings seen = panel_requests();
    ASSERT_EQ(seen.size(), 1u);  // refused connections carry no request
    EXPECT_EQ(seen[0], "backup.test:80 GET user/plan/fetch");
}

TEST_F(PanelStandin, ABaseOnTheBackupHostGoesDirect) {
    use_gateway();
    ASSERT_TRUE(service_user_info(access(kBackupBase)).has_value());
    // A gateway exists here, yet only the backup host is asked, so tests of the gateway route need
    // kPrimaryBase.
    EXPECT_EQ(control.listeners_asked(), (Strings{"backup.test:443"}));
}

TEST_F(PanelStandin, AHungOrderIsATimeoutAndNoOtherOriginSeesIt) {
    use_gateway(3s);
    fault({{"listener", "primary.test:443"}, {"route", kPanelPath + "user/order/save"}, {"fault", "hang"}});
    EXPECT_EQ(service_order_save(access(kPrimaryBase), {1, "month_price", std::nullopt}).error(), "timeout");
    // A save that timed out may still have reached the server, and sending it to another origin
    // could place the order twice. The log must therefore hold this one POST and nothing else.
    EXPECT_EQ(panel_requests(), (Strings{"primary.test:443 POST user/order/save"}));
}

TEST_F(PanelStandin, TheReplyLimitHoldsForDeclaredAndChunkedBodies) {
    // 2097150 letters and two quotes make 2097152 bytes, exactly 2 MiB; the extra blank makes
    // 2097153.
    const std::string exact = "\"" + std::string(2097150, 'x') + "\"";
    for (const bool chunked : {false, true}) {
        for (const std::size_t extra : {0, 1}) {
            ASSERT_TRUE(control.reset());
            ASSERT_TRUE(control.post("/__panel/authorize", json::Json{{"authorization", kAuthorization}}).has_value());
            fault({{"route", kPanelPath + "user/plan/fetch"},
                   {"fault", {{"body", exact + std::string(extra, ' ')}, {"chunked", chunked}}}});
            const auto plans = service_plans(access(kBackupBase));
            ASSERT_FALSE(plans.has_value());
            // Both sizes fail, but for different reasons: at the limit the body is read and turned
            // down because a JSON string is no plan list, and one byte more trips the limit
            // itself. A chunked body declares no length, so there the bytes must be counted as
            // they arrive.
            EXPECT_EQ(plans.error(), extra ? "response_too_large" : "invalid_response") << "chunked " << chunked;
        }
    }
}

TEST_F(PanelStandin, OrderStatusReadsItsBodyUnderTheLimitToo) {
    const PanelAccess panel = access(kBackupBase);
    const auto saved = service_order_save(panel, {1, "month_price", std::nullopt});
    ASSERT_TRUE(saved.has_value()) << saved.error();
    const std::string trade_no = saved->at("trade_no").get<std::string>();
    fault({{"route", kPanelPath + "user/order/check"},
           {"count", 1},
           {"fault", {{"body", std::string(2097152, ' ') + "3"}, {"chunked", true}}}});
    EXPECT_EQ(service_order_status(panel, trade_no).error(), "response_too_large");
    ASSERT_TRUE(control.post("/__panel/order", json::Json{{"trade_no", trade_no}, {"status", 3}}).has_value());
    EXPECT_EQ(service_order_status(panel, trade_no).value(), 3);
}

}  // namespace
}  // namespace corvent::panel
