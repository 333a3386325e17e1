#pragma once
// The nine requests the programs may send to the core's external controller,
// their JSON form on the helper pipe, and their checked HTTP form.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "corvent/base/json.hpp"

namespace corvent::mihomo {

enum class RouteMode { Rule, Global };

std::string_view route_mode_word(RouteMode mode);
std::optional<RouteMode> parse_route_mode(std::string_view word);

// The built-in delay-test address: a public HTTPS endpoint answering
// 204 No Content on "/generate_204".
inline constexpr std::string_view kDefaultDelayTestUrl = "https://www.gstatic.com/generate_204";

namespace routes {
struct SelectedMember {
    std::string group;
    friend bool operator==(const SelectedMember&, const SelectedMember&) = default;
};
struct SelectNode {
    std::string group;
    std::string node;
    friend bool operator==(const SelectNode&, const SelectNode&) = default;
};
struct Delay {
    std::string node;
    std::optional<std::string> url;
    std::uint32_t timeout_ms = 0;
    friend bool operator==(const Delay&, const Delay&) = default;
};
struct Connections {
    friend bool operator==(const Connections&, const Connections&) = default;
};
struct CloseConnection {
    std::string id;
    friend bool operator==(const CloseConnection&, const CloseConnection&) = default;
};
struct RouteMode {
    friend bool operator==(const RouteMode&, const RouteMode&) = default;
};
struct SetRouteMode {
    mihomo::RouteMode mode = mihomo::RouteMode::Rule;
    friend bool operator==(const SetRouteMode&, const SetRouteMode&) = default;
};
struct RuleProviders {
    friend bool operator==(const RuleProviders&, const RuleProviders&) = default;
};
struct UpdateRuleProvider {
    std::string name;
    friend bool operator==(const UpdateRuleProvider&, const UpdateRuleProvider&) = default;
};
}  // namespace routes

using ControllerRoute =
    std::variant<routes::SelectedMember, routes::SelectNode, routes::Delay, routes::Connections,
                 routes::CloseConnection, routes::RouteMode, routes::SetRouteMode, routes::RuleProviders,
                 routes::UpdateRuleProvider>;

// The tag word of the pipe form, e.g. "selectedMember".
std::string_view route_tag(const ControllerRoute& route);

// {"route": tag, fields...}; "url" is written as null when absent.
json::Json route_to_json(const ControllerRoute& route);
// Strict: every listed field required ("url" may be absent or null), no
// unlisted member, integers exact and in range.
std::expected<ControllerRoute, json::JsonError> route_from_json(const json::Json& value);

enum class HttpMethod { Get, Put, Patch, Delete };
std::string_view method_word(HttpMethod method);

struct ControllerRequest {
    HttpMethod method = HttpMethod::Get;
    std::vector<std::string> path;                            // unencoded segments
    std::vector<std::pair<std::string, std::string>> query;  // unencoded, in order
    std::optional<json::Json> body;
    friend bool operator==(const ControllerRequest&, const ControllerRequest&) = default;
};

// Checks every value that comes from outside and builds the HTTP form; refuses
// (nullopt) a route outside its bounds. A Delay without a URL uses
// `default_delay_url`.
std::optional<ControllerRequest> route_request(const ControllerRoute& route,
                                               std::string_view default_delay_url = kDefaultDelayTestUrl);

// Largest reply body accepted for the route: the connection list may be big.
inline constexpr std::size_t kConnectionsReplyLimit = 1024 * 1024;
inline constexpr std::size_t kReplyLimit = 64 * 1024;
std::size_t reply_limit(const ControllerRoute& route);

// Name rule shared by groups, nodes and providers.
bool is_accepted_name(std::string_view name);

}  // namespace corvent::mihomo
