/*
 * Converts the service's responses to and from the pipe's JSON, with the "type" member selecting
 * the kind. Reading parses strictly, picks a reader by type and checks each number against the
 * width of its field; states and error codes travel as words from the protocol's tables. Writing
 * takes the type word from response_type and adds the fields of that kind. Unlike the requests
 * with fields, a response may carry extra members, which are ignored.
 */
#include "corvent/helper/response.hpp"

#include <limits>

#include "../overloaded.hpp"
#include "protocol_refusal.hpp"
#include "corvent/base/debug_text.hpp"

namespace corvent::helper {
namespace {

using json::Json;
using json::JsonError;

// Reads at 64 bits and narrows only after the range check, so a value too large is refused and not
// wrapped. For a 16-bit field 70000 would otherwise turn into 4464.
template <class Unsigned>
std::expected<Unsigned, JsonError> get_unsigned(const Json& value, std::string_view key) {
    auto number = json::get_u64(value, key);
    if (!number) return std::unexpected(number.error());
    if (*number > std::numeric_limits<Unsigned>::max()) {
        return protocol_refusal("member \"" + std::string(key) + "\" out of range");
    }
    return static_cast<Unsigned>(*number);
}

// Both members are required. The version is checked first, so its error wins when both are bad.
std::expected<Response, JsonError> hello_response_from_json(const Json& value) {
    auto version = get_unsigned<std::uint32_t>(value, "serviceVersion");
    if (!version) return std::unexpected(version.error());
    auto compatible = json::get_bool(value, "compatible");
    if (!compatible) return std::unexpected(compatible.error());
    return responses::Hello{*version, *compatible};
}

std::expected<Response, JsonError> state_from_json(const Json& value) {
    auto word = json::get_string(value, "state");
    if (!word) return std::unexpected(word.error());
    auto state = parse_service_state(*word);
    // A word missing from the table is refused with its text in the message, so a state added on
    // one side only makes the other side fail to read the response.
    if (!state) return protocol_refusal("unknown service state \"" + *word + "\"");
    return responses::State{*state};
}

std::expected<Response, JsonError> endpoint_from_json(const Json& value) {
    // The 16-bit type sets the limit: 65535 passes and 65536 is refused. 0 passes as well, so a
    // caller that needs a usable port has to check that itself.
    auto port = get_unsigned<std::uint16_t>(value, "mixedPort");
    if (!port) return std::unexpected(port.error());
    return responses::Endpoint{*port};
}

std::expected<Response, JsonError> controller_response_from_json(const Json& value) {
    // Bounded by its 16 bits alone; nothing here limits it to a range of valid status codes.
    auto status = get_unsigned<std::uint16_t>(value, "status");
    if (!status) return std::unexpected(status.error());
    // The body is carried as a plain string and is not parsed, even when it holds JSON itself.
    auto body = json::get_string(value, "body");
    if (!body) return std::unexpected(body.error());
    return responses::Controller{*status, std::move(*body)};
}

std::expected<Response, JsonError> updated_from_json(const Json& value) {
    // The field takes the full 64 bits, so no narrowing and no range check is needed.
    auto serial = json::get_u64(value, "serial");
    if (!serial) return std::unexpected(serial.error());
    return responses::Updated{*serial};
}

// A well-formed error response is a successful result holding responses::Error. The JsonError side
// means that the message itself could not be read, so callers must tell the two apart.
std::expected<Response, JsonError> error_from_json(const Json& value) {
    auto word = json::get_string(value, "code");
    if (!word) return std::unexpected(word.error());
    auto code = parse_error_code(*word);
    if (!code) return protocol_refusal("unknown error code \"" + *word + "\"");
    return responses::Error{*code};
}

}  // namespace

// Each word must match the one response_from_json compares with. Leaving out a new kind fails to
// compile, as there is no catch-all case.
std::string_view response_type(const Response& response) {
    return std::visit(Overloaded{
                          [](const responses::Hello&) { return std::string_view("hello"); },
                          [](const responses::State&) { return std::string_view("state"); },
                          [](const responses::Endpoint&) { return std::string_view("endpoint"); },
                          [](const responses::Controller&) { return std::string_view("controller"); },
                          [](const responses::Updated&) { return std::string_view("updated"); },
                          [](const responses::Error&) { return std::string_view("error"); },
                      },
                      response);
}

Json response_to_json(const Response& response) {
    Json out = Json::object();
    out["type"] = std::string(response_type(response));
    // Every kind has its own case, so a new one cannot be written by accident without its fields.
    // The words are copied into strings because the tables hand out views.
    std::visit(Overloaded{
                   [&](const responses::Hello& r) {
                       out["serviceVersion"] = r.service_version;
                       out["compatible"] = r.compatible;
                   },
                   [&](const responses::State& r) { out["state"] = std::string(service_state_word(r.state)); },
                   [&](const responses::Endpoint& r) { out["mixedPort"] = r.mixed_port; },
                   [&](const responses::Controller& r) {
                       out["status"] = r.status;
                       out["body"] = r.body;
                   },
                   [&](const responses::Updated& r) { out["serial"] = r.serial; },
                   [&](const responses::Error& r) { out["code"] = std::string(error_code_word(r.code)); },
               },
               response);
    return out;
}

// An object is required before the type is asked for. An unknown type is refused by name, so a
// reader without a new kind fails on it and does not skip it.
std::expected<Response, JsonError> response_from_json(const Json& value) {
    if (!value.is_object()) return protocol_refusal("response is not an object");
    auto type = json::get_string(value, "type");
    if (!type) return std::unexpected(type.error());
    if (*type == "hello") return hello_response_from_json(value);
    if (*type == "state") return state_from_json(value);
    if (*type == "endpoint") return endpoint_from_json(value);
    if (*type == "controller") return controller_response_from_json(value);
    if (*type == "updated") return updated_from_json(value);
    if (*type == "error") return error_from_json(value);
    return protocol_refusal("unknown response type \"" + *type + "\"");
}

// Bad JSON and a badly shaped response give the same error type, which read_response reduces to
// Malformed.
std::expected<Response, JsonError> parse_response(std::string_view body) {
    auto value = json::parse_strict(body);
    if (!value) return std::unexpected(value.error());
    return response_from_json(*value);
}

// Uses the tables' names and not the wire words: the state sent as "tun_active" reads "State {
// state: TunActive }" here. The controller's body is included in full, quoted, so this text can
// grow as long as the body and shows what it holds.
std::string debug_form(const Response& response) {
    // std::to_string would print a bool as 1 or 0.
    const auto boolean = [](bool b) { return std::string(b ? "true" : "false"); };
    return std::visit(
        Overloaded{
            [&](const responses::Hello& r) {
                return "Hello { service_version: " + std::to_string(r.service_version) +
                       ", compatible: " + boolean(r.compatible) + " }";
            },
            [](const responses::State& r) {
                return "State { state: " + std::string(service_state_name(r.state)) + " }";
            },
            [](const responses::Endpoint& r) {
                return "Endpoint { mixed_port: " + std::to_string(r.mixed_port) + " }";
            },
            [](const responses::Controller& r) {
                return "Controller { status: " + std::to_string(r.status) +
                       ", body: " + debug_text::quoted(r.body) + " }";
            },
            [](const responses::Updated& r) { return "Updated { serial: " + std::to_string(r.serial) + " }"; },
            [](const responses::Error& r) {
                return "Error { code: " + std::string(error_code_name(r.code)) + " }";
            },
        },
        response);
}

}  // namespace corvent::helper
