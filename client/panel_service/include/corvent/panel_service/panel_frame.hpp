#pragma once
// The account panel request frame: the signed-in user's panel address checked and turned into a short-lived
// request context, one request sent directly or through the gateway, and its reply read under a size limit.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvent/auth/client_factory.hpp"
#include "corvent/auth/gateway.hpp"
#include "corvent/base/json.hpp"
#include "corvent/base/secret_buffer.hpp"
#include "corvent/base/url.hpp"
#include "corvent/http/message.hpp"
#include "corvent/http/transport.hpp"
#include "corvent/login/app_state.hpp"
#include "corvent/panel_service/panel_error.hpp"

namespace corvent::panel {

inline constexpr std::string_view kBrandId = "quendara";
inline constexpr std::uint64_t kPanelReplyLimit = 2097152;
inline constexpr std::chrono::seconds kPanelTimeout{15};

// How panel requests leave the process: the gateway (none: always direct) and the maker of the direct client.
struct PanelRoute {
    const auth::Gateway* gateway = nullptr;
    auth::HttpClientFactory make_client;
};

// The program's route: Gateway::global() and the libcurl client.
PanelRoute product_panel_route();

// Where a command gets the signed-in user's panel values, and how it sends.
struct PanelAccess {
    std::function<std::expected<login::PanelCredentials, std::string>()> credentials;
    PanelRoute route;

    // Reads AppState::panel_credentials on every call; the state must outlive the access.
    static PanelAccess of(const login::AppState& state, PanelRoute route);
};

// One command's request context; dropped when the command ends.
struct PanelContext {
    Url base;                          // https, no user, password, query or fragment; path ends in one "/"
    secret::SecretText authorization;  // the whole Authorization value; never logged or shown
    std::shared_ptr<http::HttpTransport> client;  // 15 s in all, no redirects, product user agent, no proxy
    std::uint64_t limit = kPanelReplyLimit;
    const auth::Gateway* gateway = nullptr;
};

using Query = std::vector<std::pair<std::string, std::string>>;

// The two hosts a panel base may name: those of the built-in primary and backup HTTPS origins.
std::pair<std::string, std::string> panel_hosts();

// Credentials, base check, context; the credential text unchanged or the frame's code word.
std::expected<PanelContext, std::string> panel_context(const PanelAccess& access);

std::expected<PanelContext, PanelError> validate_panel_base(std::string_view base, std::string_view brand_id,
                                                            const secret::SecretText& authorization,
                                                            const PanelRoute& route);
std::expected<PanelContext, PanelError> build_panel_context(std::string_view base,
                                                            const secret::SecretText& authorization,
                                                            const PanelRoute& route);

// A request to `path` under the base: Authorization, Accept "application/json", the query pairs form-encoded
// in order, and for a body Content-Type "application/json". InvalidBaseUrl when no URL comes of it.
std::expected<http::Request, PanelError> panel_request(const PanelContext& context, std::string_view method,
                                                       std::string_view path, const Query& query,
                                                       const json::Json* body);

// Sends through the gateway when it covers the URL, else with the context's client. The reply's body is read
// under the context's limit (announced and running: ResponseTooLarge); Timeout or Network for the rest.
std::expected<http::Response, PanelError> panel_send(http::Request request, const PanelContext& context);

// Redirect, 401, size, then JSON for 2xx and classify_error_status for the rest.
std::expected<json::Json, PanelError> read_panel_reply(const http::Response& reply, const PanelContext& context);

// panel_request + panel_send + read_panel_reply.
std::expected<json::Json, PanelError> panel_call(const PanelContext& context, std::string_view method,
                                                 std::string_view path, const Query& query,
                                                 const json::Json* body);
std::expected<json::Json, PanelError> panel_get(const PanelContext& context, std::string_view path,
                                                const Query& query);

// The second back end's request: panel_call, then unwrap_kx_envelope.
std::expected<json::Json, PanelError> kx_request(const PanelContext& context, std::string_view method,
                                                 std::string_view path, const json::Json* body);

}  // namespace corvent::panel
