/*
 * Runs PanelAuthClient::create on configurations derived from one test baseline and checks which
 * are refused, with which error kind, and what a built client keeps. The factory handed to create
 * stands in for the HTTP layer: it notes the options of each transport it is asked for and returns
 * a scripted one, or fails on request. GoogleTest builds a new fixture for each test, so the key,
 * the signer and the recorded options start afresh every time.
 */
#include <gtest/gtest.h>

#include <functional>

#include "corvent/auth/panel_auth_client.hpp"
#include "envelope_signer.hpp"
#include "operator_double.hpp"

namespace corvent::auth {
namespace {

using namespace std::chrono_literals;
using Kind = PanelAuthError::Kind;
using testing::OperatorKey;

// Hands out scripted transports and remembers the options each was asked for.
struct RecordingFactory {
    // Kept in the order of the calls, which the timeout test relies on to tell the probe client
    // from the request client.
    std::vector<http::ClientOptions> options;
    bool fail = false;
    // The returned callable holds a pointer to this object, so the factory has to outlive every
    // call made through it.
    HttpClientFactory factory() {
        return
            [this](http::ClientOptions asked) -> std::expected<std::shared_ptr<http::HttpTransport>, http::HttpError> {
                // Recorded before the failure check, so a request that is then refused is listed
                // too.
                options.push_back(std::move(asked));
                if (fail) return std::unexpected(http::HttpError::other(false, "cannot set up"));
                return std::make_shared<http::testing::ScriptedTransport>();
            };
    }
};

struct ConfigCase {
    const char* name;
    std::function<void(DiscoveryConfig&)> change;
    std::optional<Kind> error;  // none: built
};

class PanelAuthClientCreate : public ::testing::Test {
protected:
    OperatorKey key;
    testing::EnvelopeSigner signer;
    RecordingFactory factory;
};

TEST_F(PanelAuthClientCreate, ChecksTheConfigurationInOrder) {
    using C = DiscoveryConfig;
    // Signed mode is refused while backups or fallbacks are listed, so both are cleared first. The
    // key id and minimum version are left as the baseline has them; the cases below that spoil
    // either one expect a refusal.
    auto to_signed = [this](C& c) {
        c.mode = std::string(kModeSigned);
        c.backup_shell_urls.clear();
        c.fallback_http_shell_urls.clear();
        c.config_urls = {"https://primary.example/config.json"};
        c.public_key = signer.public_key();
    };
    // Each refused case that calls to_signed spoils one thing afterwards, so its error can be put
    // down to that change. The origin cases separate two kinds: plain http where https is required
    // gives InsecureOrigin, while a foreign host, another project path or a missing trailing slash
    // gives InvalidOrigin.
    const ConfigCase cases[] = {
        {"the built-in shape", [](C&) {}, std::nullopt},
        {"no fallbacks and no key",
         [](C& c) {
             // An empty seal key is accepted here because no fallback is left to be sealed; with
             // fallbacks listed, a key that does not load is an error.
             c.fallback_http_shell_urls.clear();
             c.seal_public_key.clear();
         },
         std::nullopt},
        {"signed mode with a backup",
         [](C& c) {
             // The baseline's backup stays in place, so the list that conflicts with signed mode
             // is the backup one; the next case does the reverse.
             c.mode = std::string(kModeSigned);
             c.fallback_http_shell_urls.clear();
         },
         Kind::InvalidConfig},
        {"signed mode with a fallback",
         [](C& c) {
             c.mode = std::string(kModeSigned);
             c.backup_shell_urls.clear();
         },
         Kind::InvalidConfig},
        {"plain-http primary", [](C& c) { c.shell_url = "http://primary.example/v1/projects/quendara/"; },
         Kind::InsecureOrigin},
        {"primary outside the suffixes", [](C& c) { c.shell_url = "https://elsewhere.example/v1/projects/quendara/"; },
         Kind::InvalidOrigin},
        {"backup on another path", [](C& c) { c.backup_shell_urls = {"https://backup.example/v1/projects/other/"}; },
         Kind::InvalidOrigin},
        {"backup in plain http", [](C& c) { c.backup_shell_urls = {"http://backup.example/v1/projects/quendara/"}; },
         Kind::InsecureOrigin},
        {"fallback without the trailing slash",
         [](C& c) { c.fallback_http_shell_urls = {"http://backup.example/v1/projects/quendara"}; },
         Kind::InvalidOrigin},
        {"fallbacks with a key that does not load", [](C& c) { c.seal_public_key = "AAAA"; }, Kind::InvalidConfig},
        {"unknown mode", [](C& c) { c.mode = "dynamic"; }, Kind::InvalidConfig},
        {"signed mode complete", to_signed, std::nullopt},
        {"signed mode without config URLs",
         [&](C& c) {
             // Must run before the change, since it fills in the config URLs and would undo the
             // clearing.
             to_signed(c);
             c.config_urls.clear();
         },
         Kind::InvalidConfig},
        {"signed mode without key id",
         [&](C& c) {
             to_signed(c);
             c.key_id.clear();
         },
         Kind::InvalidConfig},
        {"signed mode with version 0",
         [&](C& c) {
             to_signed(c);
             c.minimum_version = 0;
         },
         Kind::InvalidConfig},
        {"signed mode with a key that is no P-256 key",
         [&](C& c) {
             to_signed(c);
             // Encoded properly, so the refusal comes from the decoded bytes not being a key
             // rather than from the base64 step.
             c.public_key = base64::encode("not a key");
         },
         Kind::InvalidConfig},
        {"signed mode with a plain-http config URL",
         [&](C& c) {
             to_signed(c);
             c.config_urls = {"http://primary.example/config.json"};
         },
         Kind::InsecureOrigin},
        {"signed mode with a foreign config URL",
         [&](C& c) {
             to_signed(c);
             c.config_urls = {"https://elsewhere.example/c"};
         },
         Kind::InvalidOrigin},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so no change leaks into the next one.
        DiscoveryConfig config = testing::test_config(key);
        c.change(config);
        auto client = PanelAuthClient::create(config, factory.factory());
        if (c.error) {
            // Has to be an ASSERT, because reading error() of a result that holds a value is
            // undefined. A failure here ends the whole table.
            ASSERT_FALSE(client.has_value()) << c.name;
            EXPECT_EQ(client.error().kind, *c.error) << c.name << ": " << client.error().display();
        } else {
            EXPECT_TRUE(client.has_value()) << c.name << ": " << client.error().display();
        }
    }
}

TEST_F(PanelAuthClientCreate, KeepsTheNormalisedSealedOriginsAndTheKey) {
    DiscoveryConfig config = testing::test_config(key);
    // The first address loses its capitals and the port 80 that http implies; in the second,
    // hexadecimal 0xC0 becomes 192 while port 4004 stays.
    config.fallback_http_shell_urls = {"HTTP://Backup.Example:80/v1/projects/quendara/",
                                       "http://0xC0.0.2.5:4004/v1/projects/quendara/"};
    auto client = PanelAuthClient::create(config, factory.factory());
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ((*client)->sealed_origins(), (std::vector<std::string>{"http://backup.example/v1/projects/quendara/",
                                                                     "http://192.0.2.5:4004/v1/projects/quendara/"}));
    ASSERT_TRUE((*client)->seal_key().has_value());
    EXPECT_EQ((*client)->seal_key()->point, key.pair.public_point);
    // The lookup goes by the normalised spelling: the address as configured, with 0xC0, is not
    // recognised although it names the same host.
    EXPECT_TRUE((*client)->is_sealed_origin("http://192.0.2.5:4004/v1/projects/quendara/"));
    EXPECT_FALSE((*client)->is_sealed_origin("http://0xC0.0.2.5:4004/v1/projects/quendara/"));
    EXPECT_FALSE((*client)->is_sealed_origin(testing::kPrimary));
}

TEST_F(PanelAuthClientCreate, BuildsAProbeAndARequestClientThatFollowNoRedirects) {
    ASSERT_TRUE(PanelAuthClient::create(testing::test_config(key), factory.factory()).has_value());
    // Guards the two index reads below.
    ASSERT_EQ(factory.options.size(), 2u);
    const auto& probe = factory.options[0];
    const auto& request = factory.options[1];
    EXPECT_EQ(probe.connect_timeout, 3s);
    EXPECT_EQ(probe.total_timeout, 3s);
    EXPECT_EQ(request.connect_timeout, 10s);
    EXPECT_EQ(request.total_timeout, 20s);
    for (const auto& options : factory.options) {
        EXPECT_FALSE(options.redirect_rule);
        EXPECT_FALSE(options.proxy.has_value());
        EXPECT_EQ(options.user_agent, kProductUserAgent);
        EXPECT_EQ(options.ca_pem, operator_deployment().ca_pem);
    }
}

TEST_F(PanelAuthClientCreate, AClientThatCannotBeBuiltIsAnHttpError) {
    // The configuration itself is valid, so the error can come only from the factory.
    factory.fail = true;
    auto client = PanelAuthClient::create(testing::test_config(key), factory.factory());
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().kind, Kind::Http);
}

}  // namespace
}  // namespace corvent::auth
