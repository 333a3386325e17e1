// The second back end's commands against the stand-in operator over real TLS (run inside with-standins): the
// subscription list and its links on subs.test, use and reset handing a served link to the install, updates,
// sessions, orders paid with the account panel's commands, gift cards, the gateway's sealed path and the
// switched-off back end.
#include <gtest/gtest.h>

#include "corvent/auth/deployment.hpp"
#include "corvent/auth/discovery_config.hpp"
#include "corvent/auth/gateway.hpp"
#include "corvent/http/client.hpp"
#include "corvent/kxboard_service/kx_commands.hpp"
#include "corvent/panel_service/panel_commands.hpp"
#include "standin_control.hpp"

namespace corvent::kxboard {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

constexpr std::string_view kAuthorization = "Bearer kx-test";
const std::string kPrimaryBase = "https://primary.test/v1/projects/quendara/api/v1/";
const std::string kBackupBase = "https://backup.test/v1/projects/quendara/api/v1/";
const std::string kKxTarget = "/v1/projects/quendara/kx/";

// Folds both outcomes into one string, so a single EXPECT_EQ covers success and failure: a command
// that returns JSON null reads "null", a failed one "error " and its message.
std::string text_of(const PanelResult& result) {
    return result ? json::dump_compact(*result).value_or("<unprintable>") : "error " + result.error();
}

class KxStandin : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body but still run TearDown, which
        // is why TearDown asks for availability again.
        ASSERT_TRUE(control.available()) << "run inside tests/standin-operator/with-standins";
        ASSERT_TRUE(control.reset());
        ASSERT_TRUE(control.post("/__panel/authorize", json::Json{{"authorization", kAuthorization}}).has_value());
    }
    void TearDown() override {
        if (control.available()) control.reset();
    }

    // The commands over `base`, with an install that downloads the link as the client's switch would and
    // records what it was given and what subs.test answered.
    KxAccess access(std::string base) {
        KxAccess made;
        // The closure owns a copy of `base`, so the credentials can be asked for at any time after
        // access() has returned.
        made.panel = {[base]() -> std::expected<login::PanelCredentials, std::string> {
                          return login::PanelCredentials{secret::SecretText(base), secret::SecretText(kAuthorization)};
                      },
                      panel::PanelRoute{gateway_.get(), http::make_http_client}};
        // Captures the fixture, so the KxAccess must not outlive the test. It reports success for
        // whatever it is given, which means an error seen by a test comes from the command and not
        // from the install.
        made.install = [this](std::string_view request_id, std::string_view link, std::string_view name, bool home,
                              std::optional<std::string_view> replaced) {
            // One line per call, with the optional parts only when set: "use-2 基础版" for a plain
            // install, "reset-1 主订阅 home replacing " and the old link for a reset.
            installs.push_back(std::string(request_id) + " " + std::string(name) + (home ? " home" : "") +
                               (replaced ? " replacing " + std::string(*replaced) : ""));
            links.push_back(std::string(link));
            login::LoginResult result;
            result.request_id = std::string(request_id);
            return std::expected<std::optional<login::LoginResult>, std::string>(result);
        };
        return made;
    }

    // Call it before access(): access() copies the raw gateway pointer, so a KxAccess made earlier
    // keeps null and goes on without the gateway. The fixture keeps ownership.
    void use_gateway() {
        auto client = http::make_http_client(auth::Gateway::client_options());
        ASSERT_TRUE(client.has_value());
        gateway_ = auth::Gateway::create(auth::builtin_discovery_config(), *client);
        ASSERT_NE(gateway_, nullptr);
    }

    // The status subs.test answers a GET of the link with.
    int served(const std::string& link) const {
        http::ClientOptions options;
        options.total_timeout = 10s;
        options.ca_pem = std::string(auth::operator_deployment().ca_pem);
        auto client = http::make_http_client(options);
        auto url = Url::parse(link);
        // A link that does not parse, a missing client and a failed send all give -1, which no
        // HTTP status equals, so a broken connection cannot pass for the expected 404.
        if (!client || !url) return -1;
        http::Request request;
        request.method = "GET";
        request.url = *url;
        auto reply = (*client)->send(std::move(request));
        return reply ? reply->status : -1;
    }

    // The second back end's requests, each as "listener METHOD path" (sealed ones opened).
    Strings kx_requests() const {
        Strings seen;
        for (const auto& entry : control.log()) {
            // A sealed request is logged with its opened form under "inner"; its method and path
            // are read from there, since the outer target belongs to the wrapper.
            const json::Json inner = entry.contains("inner") ? entry.at("inner") : json::Json();
            const bool sealed = !inner.is_null();
            const json::Json& where = sealed ? inner.at("path") : entry.at("target");
            // Requests outside the second back end's prefix are skipped, so a test can compare the
            // complete list without counting other traffic.
            if (!where.is_string() || !where.get<std::string>().starts_with(kKxTarget)) continue;
            seen.push_back(entry.at("listener").get<std::string>() + " " +
                           (sealed ? inner.at("method") : entry.at("method")).get<std::string>() + " " +
                           where.get<std::string>().substr(kKxTarget.size()));
        }
        return seen;
    }

    json::Json kx_state() const {
        // A failed control call gives a null value, and the at() calls of the test then throw
        // instead of comparing against empty state.
        auto state = control.get("/__kx");
        return state ? state->at("users").at(std::string(kAuthorization)) : json::Json();
    }

    auth::testing::StandinControl control;
    // Null unless use_gateway() ran, which is the direct route for most tests here.
    std::unique_ptr<auth::Gateway> gateway_;
    // Filled together with `links` by the install hook, so index i in both describes the same
    // call.
    Strings installs;
    Strings links;
};

TEST_F(KxStandin, ListsThreeSubscriptionsWithoutTheirLinks) {
    const auto list = kx_subscriptions(access(kBackupBase));
    ASSERT_TRUE(list.has_value()) << list.error();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ(list->at(0).at("is_primary"), true);
    EXPECT_EQ(list->at(1).at("plan_name"), "基础版");
    EXPECT_EQ(list->at(2).at("banned"), true);
    // Searches the whole serialized list for the link host, so a link left in any field fails the
    // test, not only one in an expected place.
    EXPECT_EQ(text_of(list).find("subs.test"), std::string::npos);
}

TEST_F(KxStandin, UseHandsTheServedLinkToTheInstallAndRefusesTheBannedOne) {
    KxAccess kx = access(kBackupBase);
    const auto used = kx_subscription_use(kx, {"use-2", 2});
    ASSERT_TRUE(used.has_value()) << used.error();
    EXPECT_EQ(used->at("requestId"), "use-2");
    EXPECT_EQ(installs, Strings{"use-2 基础版"});
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(served(links[0]), 200);
    // Subscription 3 is the banned one of the list. The install count staying at 1 below shows
    // that the refusal came before the install hook was reached.
    EXPECT_EQ(text_of(kx_subscription_use(kx, {"use-3", 3})), "error 该订阅已被停用");
    EXPECT_EQ(installs.size(), 1u);
}

TEST_F(KxStandin, ResetInstallsTheNewLinkInPlaceOfTheRevokedOne) {
    KxAccess kx = access(kBackupBase);
    // The use must come first: it records the link that the reset then revokes, and links[0] is
    // what the later checks compare with.
    ASSERT_TRUE(kx_subscription_use(kx, {"use-1", 1}).has_value());
    ASSERT_TRUE(kx_subscription_reset(kx, {"reset-1", 1}).has_value());
    ASSERT_EQ(links.size(), 2u);
    EXPECT_NE(links[1], links[0]);
    EXPECT_EQ(installs, (Strings{"use-1 主订阅 home", "reset-1 主订阅 home replacing " + links[0]}));
    // Asks the server itself: the old link has to be dead and the new one alive, which the
    // recorded install lines alone could not show.
    EXPECT_EQ(served(links[0]), 404);
    EXPECT_EQ(served(links[1]), 200);
}

TEST_F(KxStandin, UpdatesNewPeriodsAndSessionsReachTheBackEnd) {
    KxAccess kx = access(kBackupBase);
    EXPECT_EQ(text_of(kx_subscription_update(kx, {2, "  家里  ", true, true, false})), "null");
    EXPECT_EQ(text_of(kx_subscription_new_period(kx, {1})), "null");
    EXPECT_EQ(text_of(kx_subscription_new_period(kx, {9})), "error 订阅不存在");
    // A snapshot, so it has to be taken after the calls above. Ids start at 1 and the array at 0:
    // subscription 2 is at(1), and the one new period of subscription 1 shows at at(0).
    const json::Json state = kx_state();
    EXPECT_EQ(state.at("subscriptions").at(1).at("name"), "家里");
    EXPECT_EQ(state.at("subscriptions").at(1).at("auto_renewal"), true);
    EXPECT_EQ(state.at("subscriptions").at(0).at("periods"), 1);

    const auto sessions = kx_sessions(kx);
    ASSERT_TRUE(sessions.has_value()) << sessions.error();
    ASSERT_EQ(sessions->size(), 2u);
    EXPECT_EQ(sessions->at(1).at("id"), "15");
    EXPECT_EQ(text_of(kx_session_delete(kx, {" 15 "})), "null");
    // The same id a second time must fail, which proves that the padded " 15 " was trimmed and
    // really deleted the session.
    EXPECT_EQ(text_of(kx_session_delete(kx, {"15"})), "error 会话不存在");
    EXPECT_EQ(kx_sessions(kx)->size(), 1u);
}

TEST_F(KxStandin, AnOrderCreatedHereIsPaidWithThePanelsCommands) {
    KxAccess kx = access(kBackupBase);
    // The coupon takes 150 off the price of 1500, and with the other amounts at 0 the total is
    // 1350.
    EXPECT_EQ(text_of(kx_order_preview(kx, {1, "month_price", "SAVE10", 0, false})),
              R"({"kind":1,"price":1500,"coupon":150,"user_discount":0,"surplus":0,"balance":0,"total":1350})");
    const auto created = kx_order_create(kx, {1, " month_price ", std::nullopt, 2, true});
    ASSERT_TRUE(created.has_value()) << created.error();
    const std::string trade_no = created->at("trade_no").get<std::string>();
    // The trade number crosses from one back end's commands to the other's: the order is created
    // by kx_order_create and paid through the panel service with the same credentials and route.
    const auto checkout = panel::service_order_checkout(kx.panel, {trade_no, 1});
    ASSERT_TRUE(checkout.has_value()) << checkout.error();
    EXPECT_EQ(checkout->at("status"), "redirect");
    // Checkout only answered with a redirect, so the order still has status 0 here.
    EXPECT_EQ(panel::service_order_status(kx.panel, trade_no).value(), 0);
    EXPECT_EQ(text_of(kx_order_create(kx, {1, "week", std::nullopt, 0, false})), "error 该订阅周期无法进行购买");
}

TEST_F(KxStandin, AGiftCardRedeemsOnce) {
    KxAccess kx = access(kBackupBase);
    EXPECT_EQ(text_of(kx_giftcard_redeem(kx, {" GIFT-2026 ", 1})), "null");
    // The first call trimmed the code, so the unpadded spelling must hit the same, now used, card,
    // even with no subscription given.
    EXPECT_EQ(text_of(kx_giftcard_redeem(kx, {"GIFT-2026", std::nullopt})), "error 礼品卡已被使用");
}

TEST_F(KxStandin, ThroughTheGatewayARefusingPrimaryLeavesTheSealedPath) {
    use_gateway();
    // Both TLS listeners refuse, which leaves port 80 of backup.test as the listener the request
    // is expected on.
    ASSERT_TRUE(control.fault({{"listener", "primary.test:443"}, {"fault", "refuse"}}));
    ASSERT_TRUE(control.fault({{"listener", "backup.test:443"}, {"fault", "refuse"}}));
    const auto list = kx_subscriptions(access(kPrimaryBase));
    ASSERT_TRUE(list.has_value()) << list.error();
    // Compares the complete list, so a second attempt that reached the back end would fail the
    // test as well.
    EXPECT_EQ(kx_requests(), Strings{"backup.test:80 GET user/subscriptions"});
}

TEST_F(KxStandin, ASwitchedOffBackEndIsStatus404AndAStrangerIsAuthRejected) {
    ASSERT_TRUE(control.post("/__kx", json::Json{{"enabled", false}}).has_value());
    EXPECT_EQ(text_of(kx_subscriptions(access(kBackupBase))), "error http_status:404");
    // Switched on again first, so that the stranger's error can only come from the credentials and
    // not from the 404 above.
    ASSERT_TRUE(control.post("/__kx", json::Json{{"enabled", true}}).has_value());
    KxAccess stranger = access(kBackupBase);
    // Only the credentials are replaced; base address and route stay those of the working access.
    stranger.panel.credentials = []() -> std::expected<login::PanelCredentials, std::string> {
        return login::PanelCredentials{secret::SecretText(kBackupBase), secret::SecretText("Bearer nobody")};
    };
    EXPECT_EQ(text_of(kx_subscriptions(stranger)), "error auth_rejected");
}

}  // namespace
}  // namespace corvent::kxboard
