#pragma once
// Inside the panel client: one exchange with one base address (direct, or sealed on a sealed origin), the
// failover over the base addresses, the panel's error replies and the JSON bodies it is sent.
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/auth/auth_backend.hpp"
#include "corvent/auth/panel_auth_client.hpp"
#include "corvent/base/json.hpp"
#include "corvent/base/url.hpp"
#include "corvent/http/message.hpp"

namespace corvent::auth::panel {

inline constexpr std::uint64_t kReplyLimit = 131072;                // the panel's JSON answers
inline constexpr std::uint64_t kProfileLimit = 8ull * 1024 * 1024;  // a subscription profile

// Why one attempt at one base address failed, and whether the panel may have seen (and acted on) the request.
struct AttemptError {
    AuthError error;
    bool reached = true;

    static AttemptError of(AuthError::Kind kind, bool reached = true) { return {AuthError::of(kind), reached}; }
};
template <typename T>
using Attempt = std::expected<T, AttemptError>;

// Whether a failure at one base address lets the operation go on to the next one: transport failures and the
// statuses of an address that is missing, overloaded or broken (404, 408, 429, 5xx).
bool moves_on(const AuthError& error);

enum class Retry {
    WhenItMovesOn,   // any failure that moves_on
    OnlyUnreached,   // and only when the panel cannot have seen the request (writes that must not run twice)
};

// Runs `attempt` (Attempt<T>(const std::string& base)) on each base address in order until one succeeds or a
// failure ends the operation; after the last address its failure stands (Network for no address at all).
template <typename T, typename AttemptFn>
std::expected<T, AuthError> over_base_urls(const std::vector<std::string>& bases, Retry retry, AttemptFn&& attempt) {
    AuthError last = AuthError::of(AuthError::Kind::Network);
    for (const std::string& base : bases) {
        Attempt<T> result = attempt(base);
        if (result) return *std::move(result);
        AttemptError& failure = result.error();
        const bool next = moves_on(failure.error) && (retry == Retry::WhenItMovesOn || !failure.reached);
        if (!next) return std::unexpected(std::move(failure.error));
        last = std::move(failure.error);
    }
    return std::unexpected(std::move(last));
}

// Whether requests to this base address travel sealed: it names a sealed origin (in any spelling of it) and the
// client has a seal key.
bool travels_sealed(const PanelAuthClient& client, std::string_view base);

// `path` joined onto the base address; RequestBuild when that makes no URL.
Attempt<Url> join_onto(std::string_view base, std::string_view path);

// Sends the request to the base address and waits for the whole reply: sealed when the address is a sealed
// origin of a client with a seal key, else directly. Cancelled when `cancel` has fired before or during the
// exchange. A body in the request is handed on, and the caller wipes what is left of it afterwards.
Attempt<http::Response> send(const PanelAuthClient& client, std::string_view base, http::Request& request,
                             std::stop_token cancel);

bool is_success(std::uint16_t status);

// What a non-2xx reply means: the panel's own message when it gave a usable one, else its status.
AuthError error_reply(const http::Response& response);

// The body with its object keys in ascending byte order, as compact JSON; none when it holds text that is not
// UTF-8. The caller wipes the text when it may hold a password.
std::optional<std::string> json_body(const json::Json& body);

// Wipes the request's body bytes and header values when the scope ends: panel requests carry passwords in
// their bodies and the panel's Authorization value in a header.
class WipedRequest {
public:
    explicit WipedRequest(http::Request& request) : request_(request) {}
    WipedRequest(const WipedRequest&) = delete;
    WipedRequest& operator=(const WipedRequest&) = delete;
    ~WipedRequest();

private:
    http::Request& request_;
};

// A JSON request (PanelAuthClient::request) with the given retry rule.
std::expected<json::Json, AuthError> request_json(const PanelAuthClient& client, std::string_view method,
                                                  std::string_view path, const json::Json* body, Retry retry,
                                                  std::stop_token cancel);

}  // namespace corvent::auth::panel
