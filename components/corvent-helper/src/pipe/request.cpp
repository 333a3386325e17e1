/*
 * Converts requests to and from the pipe's JSON, with the "type" member selecting the kind.
 * Incoming text goes through strict parsing, then the choice by type, then a reader for that kind,
 * and the first problem ends it with a JsonError. Outgoing requests take their type word from
 * request_type and add their own fields beside it. The words and member names of both directions
 * must be changed together, or a request written here can no longer be read back.
 */
#include "corvent/helper/request.hpp"

#include <algorithm>
#include <initializer_list>

#include "../overloaded.hpp"
#include "protocol_refusal.hpp"
#include "route_debug.hpp"

namespace corvent::helper {
namespace {

using json::Json;
using json::JsonError;

// A kind with fields takes "type" and exactly its own members.
std::expected<void, JsonError> only_members(const Json& value, std::initializer_list<std::string_view> allowed) {
    // Finds surplus members only; a missing one is noticed later, when the reader asks for it. For
    // startTun, a member "x" beside "profileYaml" is refused by name.
    for (const auto& [key, _] : value.items()) {
        if (key == "type") continue;
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
            return protocol_refusal("unexpected member \"" + key + "\"");
        }
    }
    return {};
}

// Looks at the type word alone, so other members beside it are ignored: {"type":"stop","x":1}
// still gives Stop. nullopt means that the word is not one of these kinds.
std::optional<Request> without_fields(std::string_view type) {
    if (type == "stop") return requests::Stop{};
    if (type == "status") return requests::Status{};
    if (type == "endpoint") return requests::Endpoint{};
    if (type == "recover") return requests::Recover{};
    if (type == "selfUpdate") return requests::SelfUpdate{};
    return std::nullopt;
}

std::expected<Request, JsonError> hello_request_from_json(const Json& value) {
    if (auto ok = only_members(value, {"clientVersion"}); !ok) return std::unexpected(ok.error());
    auto version = json::get_u64(value, "clientVersion");
    if (!version) return std::unexpected(version.error());
    // The field is 32 bits wide; without this check 4294967296 would be cast to 0.
    if (*version > UINT32_MAX) return protocol_refusal("clientVersion out of range");
    return requests::Hello{static_cast<std::uint32_t>(*version)};
}

// Only requires that the profile is a string. Its YAML is not examined here, and an empty one is
// passed on.
std::expected<Request, JsonError> start_tun_from_json(const Json& value) {
    if (auto ok = only_members(value, {"profileYaml"}); !ok) return std::unexpected(ok.error());
    auto profile = json::get_string(value, "profileYaml");
    if (!profile) return std::unexpected(profile.error());
    return requests::StartTun{std::move(*profile)};
}

std::expected<Request, JsonError> controller_request_from_json(const Json& value) {
    if (auto ok = only_members(value, {"route"}); !ok) return std::unexpected(ok.error());
    auto route = json::member(value, "route");
    if (!route) return std::unexpected(route.error());
    // Built in place: moving a route into a temporary request trips GCC 12's
    // uninitialised-use analysis at -O3.
    std::expected<Request, JsonError> request(std::in_place, std::in_place_type<requests::Controller>);
    // The route's own rules are applied by its parser, whose error is returned as it is.
    auto parsed = mihomo::route_from_json(**route);
    if (!parsed) return std::unexpected(parsed.error());
    // The std::get cannot throw, since `request` was constructed above as a value holding exactly
    // this alternative.
    std::get<requests::Controller>(*request).route = std::move(*parsed);
    return request;
}

}  // namespace

// There is no catch-all case, so a new kind of request does not compile until it gets a word here.
// That word must also be recognised by request_from_json or without_fields.
std::string_view request_type(const Request& request) {
    return std::visit(Overloaded{
                          [](const requests::Hello&) { return std::string_view("hello"); },
                          [](const requests::StartTun&) { return std::string_view("startTun"); },
                          [](const requests::Stop&) { return std::string_view("stop"); },
                          [](const requests::Status&) { return std::string_view("status"); },
                          [](const requests::Endpoint&) { return std::string_view("endpoint"); },
                          [](const requests::Recover&) { return std::string_view("recover"); },
                          [](const requests::SelfUpdate&) { return std::string_view("selfUpdate"); },
                          [](const requests::Controller&) { return std::string_view("controller"); },
                      },
                      request);
}

Json request_to_json(const Request& request) {
    Json out = Json::object();
    out["type"] = std::string(request_type(request));
    // Kinds without fields fall to the generic lambda. A new kind with fields would compile
    // through it too and be written with its type alone, so it needs its own case here.
    std::visit(Overloaded{
                   [&](const requests::Hello& r) { out["clientVersion"] = r.client_version; },
                   [&](const requests::StartTun& r) { out["profileYaml"] = r.profile_yaml; },
                   [&](const requests::Controller& r) { out["route"] = mihomo::route_to_json(r.route); },
                   [](const auto&) {},
               },
               request);
    return out;
}

// Each kind with fields has its own reader, and the remaining words are tried against
// without_fields. Type words are case-sensitive, so "Stop" is refused as unknown.
std::expected<Request, JsonError> request_from_json(const Json& value) {
    if (!value.is_object()) return protocol_refusal("request is not an object");
    auto type = json::get_string(value, "type");
    if (!type) return std::unexpected(type.error());
    if (*type == "hello") return hello_request_from_json(value);
    if (*type == "startTun") return start_tun_from_json(value);
    if (*type == "controller") return controller_request_from_json(value);
    if (auto plain = without_fields(*type)) return *plain;
    return protocol_refusal("unknown request type \"" + *type + "\"");
}

// Text that is not strict JSON and JSON that is not a valid request both come back as a JsonError;
// read_request turns either into Malformed.
std::expected<Request, JsonError> parse_request(std::string_view body) {
    auto value = json::parse_strict(body);
    if (!value) return std::unexpected(value.error());
    return request_from_json(*value);
}

// The profile is shown by its size and not its content: ten bytes give "StartTun { profile_yaml:
// <10 bytes> }". Keep it so when changing this, or whole profiles end up wherever this text is
// written.
std::string debug_form(const Request& request) {
    return std::visit(
        Overloaded{
            [](const requests::Hello& r) {
                return "Hello { client_version: " + std::to_string(r.client_version) + " }";
            },
            [](const requests::StartTun& r) {
                return "StartTun { profile_yaml: <" + std::to_string(r.profile_yaml.size()) + " bytes> }";
            },
            [](const requests::Stop&) { return std::string("Stop"); },
            [](const requests::Status&) { return std::string("Status"); },
            [](const requests::Endpoint&) { return std::string("Endpoint"); },
            [](const requests::Recover&) { return std::string("Recover"); },
            [](const requests::SelfUpdate&) { return std::string("SelfUpdate"); },
            [](const requests::Controller& r) { return "Controller { route: " + route_debug_form(r.route) + " }"; },
        },
        request);
}

}  // namespace corvent::helper
