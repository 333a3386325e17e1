#pragma once
// Test support for the panel operations: a panel client over a scripted panel whose five base addresses come in
// a known order (primary, backup, then the three fallbacks, reached sealed), and readers of what it received.
#include <gtest/gtest.h>

#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "corvent/auth/panel_auth_client.hpp"
#include "operator_double.hpp"

namespace corvent::auth::testing {

using http::HttpError;
using http::testing::RecordedRequest;
using http::testing::Scripted;
using http::testing::ScriptedTransport;

inline constexpr std::string_view kBases[] = {kPrimary, kBackup, kFallbackByName, kFallbackA, kFallbackB};

inline std::string at(std::string_view base, std::string_view path) { return std::string(base) + std::string(path); }

// Succeeds or fails as `error` says (none: succeeds); `what` names the case.
template <typename T>
void expect_outcome(const std::expected<T, AuthError>& result, const std::optional<AuthError>& error,
                    const std::string& what) {
    if (error) {
        ASSERT_FALSE(result.has_value()) << what << ": succeeded, expected " << error->display();
        EXPECT_EQ(result.error(), *error) << what << ": " << result.error().display() << ", expected "
                                          << error->display();
    } else {
        EXPECT_TRUE(result.has_value()) << what << ": " << result.error().display();
    }
}

inline std::optional<std::string_view> header_of(const RecordedRequest& request, std::string_view name) {
    return http::find_header(request.headers, name);
}

// Fires `source` from another thread once the panel has been asked `count` requests.
inline std::jthread cancel_when_asked(const ScriptedTransport& panel, std::size_t count, std::stop_source source) {
    return std::jthread([&panel, count, source](std::stop_token own) mutable {
        while (!own.stop_requested() && panel.requests().size() < count) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        source.request_stop();
    });
}

class PanelFixture : public ::testing::Test {
protected:
    // The probes of this fixture never answer, so the base addresses keep candidate order, the https ones first.
    std::shared_ptr<PanelAuthClient> client() {
        std::shared_ptr<http::HttpTransport> requests = endpoint;
        if (raw_sealed) requests = panel;
        int made = 0;
        auto created = PanelAuthClient::create(
            config,
            [&](http::ClientOptions) -> std::expected<std::shared_ptr<http::HttpTransport>, HttpError> {
                return made++ == 0 ? std::shared_ptr<http::HttpTransport>(probes) : requests;
            },
            folder);
        EXPECT_TRUE(created.has_value()) << created.error().display();
        return created ? *created : nullptr;
    }

    // A fresh scripted panel, for the next case of a table.
    void reset_panel() {
        panel = std::make_shared<ScriptedTransport>();
        endpoint = std::make_shared<SealedEndpoint>(key, panel);
    }
    void answer(std::string_view base, std::string_view path, Scripted scripted) {
        panel->push_for(at(base, path), std::move(scripted));
    }
    // The URLs the panel was asked for, in order (for sealed requests the inner request's).
    std::vector<std::string> asked() const {
        std::vector<std::string> urls;
        for (const auto& request : panel->requests()) urls.push_back(request.url);
        return urls;
    }

    OperatorKey key;
    DiscoveryConfig config = test_config(key);
    std::filesystem::path folder;  // the client's resource folder
    // Whether the client talks to `panel` directly, so that the sealed POSTs themselves are scripted.
    bool raw_sealed = false;
    std::shared_ptr<ScriptedTransport> probes = std::make_shared<ScriptedTransport>();
    std::shared_ptr<ScriptedTransport> panel = std::make_shared<ScriptedTransport>();
    std::shared_ptr<SealedEndpoint> endpoint = std::make_shared<SealedEndpoint>(key, panel);
};

}  // namespace corvent::auth::testing
