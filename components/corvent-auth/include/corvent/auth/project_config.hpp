#pragma once
// The project configuration document a panel sign-in returns, turned into what the sign-in flow stores: names,
// settings, the subscription profile (carried in the document, or downloaded through a URL template after an
// optional adapter sign-in, optionally inside an AES-256-GCM envelope) and the usage figures.
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "corvent/auth/account_client.hpp"
#include "corvent/auth/project_config_error.hpp"
#include "corvent/auth/subscription_usage.hpp"
#include "corvent/base/json.hpp"
#include "corvent/base/secret_buffer.hpp"
#include "corvent/http/message.hpp"
#include "corvent/http/transport.hpp"

namespace corvent::auth {

// Reply bodies of this part are read to at most this many bytes.
inline constexpr std::uint64_t kProjectBodyLimit = 8 * 1024 * 1024;

struct ProjectSetup {
    std::optional<std::uint64_t> latency_timeout_ms;
    std::optional<std::uint64_t> update_interval_hours;
    std::optional<std::string> panel_type;
    std::optional<std::string> source;
    std::optional<std::string> latency_url;
    std::optional<std::string> proxy_mode;
    std::optional<std::string> dns_mode;
    std::string project_name;  // "Halvera" when the document names none
    std::string profile_text;  // empty when the document says the account has no profile
    std::optional<std::string> subscription_name;
    std::optional<secret::SecretText> subscription_url;  // the download URL used (download path only)
    std::optional<secret::SecretText> token;             // the token put into it (download path only)
    std::optional<secret::SecretText> auth_data;         // from the adapter sign-in (sign-in path only)
    SubscriptionUsage usage;
};

// The account and password an adapter sign-in may send.
struct PanelAccount {
    std::string account;
    secret::SecretText password;
};

struct PanelReply {
    std::uint16_t status = 0;
    http::Headers headers;
    std::string body;
};

std::expected<ProjectSetup, ProjectConfigError> apply_project_config(const AccountHttpClient& client,
                                                                     const json::Json& document,
                                                                     const std::optional<PanelAccount>& credentials,
                                                                     std::stop_token cancel);

// One request under the cancellation token; 2xx bodies read to kProjectBodyLimit (TooLarge beyond), any other
// status HttpStatus without reading the body.
std::expected<PanelReply, ProjectConfigError> send_panel_request(http::HttpTransport& transport, http::Request request,
                                                                 std::stop_token cancel);

// Opens the envelope around a downloaded profile with the key material of the descriptor or the subscription
// section: DecryptSetup or DecryptFailed.
std::expected<std::string, ProjectConfigError> decrypt_config_object(std::string_view body,
                                                                     const json::Json& descriptor,
                                                                     const json::Json& subscription);

// The adapter sign-in address of a panel section and a subscription section, when there is one.
std::optional<std::string> panel_login_url(const json::Json& panel, const json::Json& subscription);

SubscriptionUsage usage_from_value(const json::Json& value);
SubscriptionUsage usage_from_document(const json::Json& root);
// Each figure of `preferred` when it has one (a non-zero number, an expiry), else of `fallback`.
SubscriptionUsage merge_usage(const SubscriptionUsage& preferred, const SubscriptionUsage& fallback);
SubscriptionUsage parse_userinfo_lenient(std::string_view header);

}  // namespace corvent::auth
