#pragma once
// The requests the client sends over the helper pipe, and their strict JSON form.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "corvent/base/json.hpp"
#include "corvent/mihomo/controller_route.hpp"

namespace corvent::helper {

namespace requests {
struct Hello {
    std::uint32_t client_version = 0;
    friend bool operator==(const Hello&, const Hello&) = default;
};
struct StartTun {
    std::string profile_yaml;
    friend bool operator==(const StartTun&, const StartTun&) = default;
};
struct Stop {
    friend bool operator==(const Stop&, const Stop&) = default;
};
struct Status {
    friend bool operator==(const Status&, const Status&) = default;
};
struct Endpoint {
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};
struct Recover {
    friend bool operator==(const Recover&, const Recover&) = default;
};
struct SelfUpdate {
    friend bool operator==(const SelfUpdate&, const SelfUpdate&) = default;
};
struct Controller {
    mihomo::ControllerRoute route;
    friend bool operator==(const Controller&, const Controller&) = default;
};
}  // namespace requests

using Request = std::variant<requests::Hello, requests::StartTun, requests::Stop, requests::Status,
                             requests::Endpoint, requests::Recover, requests::SelfUpdate, requests::Controller>;

// The "type" word, e.g. "startTun".
std::string_view request_type(const Request& request);

// {"type": word, fields...} with camelCase members in the order of the fields.
json::Json request_to_json(const Request& request);

// Strict: "type" selects the kind; a kind with fields requires every field and
// refuses any other member; a kind without fields ignores members besides
// "type". Integers exact and in range (3.0, -1 and 4294967296 are no
// "clientVersion"); the route as `mihomo::route_from_json` reads it.
std::expected<Request, json::JsonError> request_from_json(const json::Json& value);

// One frame body: exactly one JSON value (white space around it allowed, no
// duplicate members), read by `request_from_json`.
std::expected<Request, json::JsonError> parse_request(std::string_view body);

// The structural form for logs, e.g. Hello { client_version: 3 } or
// Controller { route: SelectNode { group: "G", node: "N" } }. The profile text
// is shown by its length only: it may hold credentials of the nodes.
std::string debug_form(const Request& request);

}  // namespace corvent::helper
