/*
 * Lets panel commands run in a test without a real login or network. The constructor fills access_
 * with two callbacks: one hands out the base address and authorization text held at that moment,
 * or the failure text; the other stores the client options it is given and returns the shared
 * scripted transport. A test sets values and queues replies first, runs a command with access(),
 * and then reads back the recorded requests and options.
 */
#pragma once
// The panel commands over a scripted wire: a signed-in user's values (or a credential failure), the scripted
// transport as the direct client, and what each request carried.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "corvent/http/testing/scripted_transport.hpp"
#include "corvent/panel_service/panel_frame.hpp"

namespace corvent::panel::test {

using http::testing::Scripted;
using http::testing::ScriptedTransport;

inline constexpr std::string_view kPanelBase = "https://primary.test/v1/projects/quendara/api/v1/";
inline constexpr std::string_view kPanelPath = "https://primary.test/v1/projects/quendara/api/v1/";
inline constexpr std::string_view kAuthorization = "Bearer secret-access-value";

class PanelWire {
public:
    // Both callbacks capture this, so the object must stay where it was built: the callbacks in a
    // copy would still read the fields of the original.
    PanelWire() {
        access_.credentials = [this]() -> std::expected<login::PanelCredentials, std::string> {
            // The failure text wins over the stored values, which sign_out leaves untouched.
            if (credential_failure_) return std::unexpected(*credential_failure_);
            return login::PanelCredentials{secret::SecretText(base_), secret::SecretText(authorization_)};
        };
        access_.route.make_client = [this](http::ClientOptions options)
            -> std::expected<std::shared_ptr<http::HttpTransport>, http::HttpError> {
            options_ = std::move(options);
            return transport_;
        };
    }

    const PanelAccess& access() const { return access_; }
    PanelAccess& access() { return access_; }
    ScriptedTransport& wire() { return *transport_; }
    const std::optional<http::ClientOptions>& client_options() const { return options_; }

    void sign_out(std::string text = "auth_rejected") { credential_failure_ = std::move(text); }
    void set_base(std::string base) { base_ = std::move(base); }
    void set_authorization(std::string value) { authorization_ = std::move(value); }

    // Answers the next request with this status and body.
    void reply(std::uint16_t status, std::string body) { transport_->push(Scripted::reply(status, std::move(body))); }

    std::vector<http::testing::RecordedRequest> sent() const { return transport_->requests(); }
    // The only request sent; fails the test when there was not exactly one.
    http::testing::RecordedRequest only_request() const {
        const auto requests = transport_->requests();
        // EXPECT_EQ records the failure but lets the function go on, so the empty case still needs
        // a value to return.
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? http::testing::RecordedRequest{} : requests.front();
    }

private:
    std::shared_ptr<ScriptedTransport> transport_ = std::make_shared<ScriptedTransport>();
    PanelAccess access_;
    std::string base_{kPanelBase};
    std::string authorization_{kAuthorization};
    std::optional<std::string> credential_failure_;
    // Empty until a command has asked for a client.
    std::optional<http::ClientOptions> options_;
};

inline std::string header(const http::testing::RecordedRequest& request, std::string_view name) {
    const auto value = http::find_header(request.headers, name);
    return value ? std::string(*value) : std::string("<none>");
}

}  // namespace corvent::panel::test
