#pragma once
// The responses the service sends over the helper pipe, and their JSON form.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "corvent/base/json.hpp"
#include "corvent/helper/protocol_words.hpp"

namespace corvent::helper {

namespace responses {
struct Hello {
    std::uint32_t service_version = kProtocolVersion;
    bool compatible = false;
    friend bool operator==(const Hello&, const Hello&) = default;
};
struct State {
    ServiceState state = ServiceState::Idle;
    friend bool operator==(const State&, const State&) = default;
};
struct Endpoint {
    std::uint16_t mixed_port = 0;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};
struct Controller {
    std::uint16_t status = 0;  // the HTTP status the core answered
    std::string body;          // the core's answer, UTF-8
    friend bool operator==(const Controller&, const Controller&) = default;
};
struct Updated {
    std::uint64_t serial = 0;  // of the newly installed bundle
    friend bool operator==(const Updated&, const Updated&) = default;
};
struct Error {
    ErrorCode code = ErrorCode::Internal;
    friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace responses

using Response = std::variant<responses::Hello, responses::State, responses::Endpoint, responses::Controller,
                              responses::Updated, responses::Error>;

// The "type" word, e.g. "state".
std::string_view response_type(const Response& response);

// "type" first, then the fields in their order.
json::Json response_to_json(const Response& response);

// Every field of the kind required, of its type and in range; states and codes
// only from their lists. Members the client does not know are ignored.
std::expected<Response, json::JsonError> response_from_json(const json::Json& value);

// One frame body: exactly one JSON value, read by `response_from_json`.
std::expected<Response, json::JsonError> parse_response(std::string_view body);

// The structural form, e.g. Error { code: InvalidProfile } or
// Controller { status: 200, body: "{}" }; the console tool prints it.
std::string debug_form(const Response& response);

}  // namespace corvent::helper
