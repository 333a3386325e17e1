/*
 * Describes the closed set of controller calls as a variant and converts it in three ways: to
 * JSON, from JSON, and into an HTTP request. route_from_json checks the shape of the input,
 * meaning the tag, the member names and the types. route_request then checks the values and builds
 * the method, path segments, query and body. A route that parsed can therefore still be refused
 * when it is turned into a request. The tag strings in route_tag and route_from_json must stay in
 * step, or a written route no longer reads back.
 */
#include "corvent/mihomo/controller_route.hpp"

#include "overloaded.hpp"
#include "text_scan.hpp"

#include <algorithm>

#include "corvent/base/ascii.hpp"
#include <initializer_list>

namespace corvent::mihomo {
namespace {

// The length limits count bytes, and the scheme must be lower case https. Text that code_points
// cannot decode is refused before any character is looked at. The 0x20 comparison drops the space
// and the ASCII controls below it; the other two tests extend this to control and white space
// characters beyond ASCII.
bool is_accepted_url(std::string_view url) {
    if (url.size() < 8 || url.size() > 512 || !url.starts_with("https://")) return false;
    const auto points = text::code_points(url);
    if (!points) return false;
    return std::none_of(points->begin(), points->end(),
                        [](char32_t c) { return c <= 0x20 || text::is_control(c) || utf::is_white_space(c); });
}

// Hex digits and dashes cover a UUID, which takes 36 of the 64 characters allowed. As the id
// becomes a path segment, this also keeps slashes, dots and percent signs out of the path.
bool is_accepted_connection_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return ascii::is_hex_digit(c) || c == '-'; });
}

// Checks for surplus members, not for missing ones, which the getters report later. The tag itself
// is skipped, so an empty list means that nothing but "route" may be present. Names are compared
// exactly: "Group" is unexpected where "group" is allowed.
std::expected<void, json::JsonError> only_members(const json::Json& value,
                                                  std::initializer_list<std::string_view> allowed) {
    for (const auto& [key, _] : value.items()) {
        if (key == "route") continue;
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
            return std::unexpected(json::JsonError{"unexpected member " + key});
        }
    }
    return {};
}

}  // namespace

// Each mode other than Global is written as "rule". parse_route_mode reads both words back.
std::string_view route_mode_word(RouteMode mode) { return mode == RouteMode::Global ? "global" : "rule"; }

std::optional<RouteMode> parse_route_mode(std::string_view word) {
    if (word == "rule") return RouteMode::Rule;
    if (word == "global") return RouteMode::Global;
    return std::nullopt;
}

// Names end up as path segments, where "." and ".." would mean the current and parent folder, so
// both are refused. Spaces, slashes and non-ASCII letters are allowed; control characters are not.
// The limit is in bytes, not characters: 85 Chinese characters of 3 bytes in UTF-8 make 255 and
// fit, 86 make 258 and do not.
bool is_accepted_name(std::string_view name) {
    if (name.empty() || name.size() > 256 || name == "." || name == "..") return false;
    const auto points = text::code_points(name);
    if (!points) return false;
    return std::none_of(points->begin(), points->end(), text::is_control);
}

// There is no catch-all branch here on purpose of the type check: a new route type does not
// compile until it has a tag. The views point to string literals, so they outlive the route.
std::string_view route_tag(const ControllerRoute& route) {
    return std::visit(Overloaded{
                          [](const routes::SelectedMember&) { return std::string_view("selectedMember"); },
                          [](const routes::SelectNode&) { return std::string_view("selectNode"); },
                          [](const routes::Delay&) { return std::string_view("delay"); },
                          [](const routes::Connections&) { return std::string_view("connections"); },
                          [](const routes::CloseConnection&) { return std::string_view("closeConnection"); },
                          [](const routes::RouteMode&) { return std::string_view("routeMode"); },
                          [](const routes::SetRouteMode&) { return std::string_view("setRouteMode"); },
                          [](const routes::RuleProviders&) { return std::string_view("ruleProviders"); },
                          [](const routes::UpdateRuleProvider&) { return std::string_view("updateRuleProvider"); },
                      },
                      route);
}

json::Json route_to_json(const ControllerRoute& route) {
    json::Json out = json::Json::object();
    out["route"] = std::string(route_tag(route));
    // Routes without members fall to the generic last branch and write just their tag. A new route
    // type that has members compiles without a branch of its own too, but its members would then
    // be left out of the JSON.
    std::visit(Overloaded{
                   [&](const routes::SelectedMember& r) { out["group"] = r.group; },
                   [&](const routes::SelectNode& r) {
                       out["group"] = r.group;
                       out["node"] = r.node;
                   },
                   [&](const routes::Delay& r) {
                       out["node"] = r.node;
                       // An unset URL is written as an explicit null, so the key is present in the
                       // JSON of each delay route.
                       out["url"] = r.url ? json::Json(*r.url) : json::Json(nullptr);
                       out["timeoutMs"] = r.timeout_ms;
                   },
                   [&](const routes::CloseConnection& r) { out["id"] = r.id; },
                   [&](const routes::SetRouteMode& r) { out["mode"] = std::string(route_mode_word(r.mode)); },
                   [&](const routes::UpdateRuleProvider& r) { out["name"] = r.name; },
                   [](const auto&) {},
               },
               route);
    return out;
}

// Each branch rejects surplus members first, then reads its fields one by one and returns the
// first error. Values are not judged here: a delay route with timeoutMs 100 parses, and
// route_request refuses it later because the lowest timeout is 250.
std::expected<ControllerRoute, json::JsonError> route_from_json(const json::Json& value) {
    if (!value.is_object()) return std::unexpected(json::JsonError{"route is not an object"});
    auto tag = json::get_string(value, "route");
    if (!tag) return std::unexpected(tag.error());
    const auto text = [&](std::string_view key) { return json::get_string(value, key); };

    if (*tag == "selectedMember") {
        if (auto ok = only_members(value, {"group"}); !ok) return std::unexpected(ok.error());
        auto group = text("group");
        if (!group) return std::unexpected(group.error());
        return routes::SelectedMember{*group};
    }
    if (*tag == "selectNode") {
        if (auto ok = only_members(value, {"group", "node"}); !ok) return std::unexpected(ok.error());
        auto group = text("group");
        if (!group) return std::unexpected(group.error());
        auto node = text("node");
        if (!node) return std::unexpected(node.error());
        return routes::SelectNode{*group, *node};
    }
    if (*tag == "delay") {
        if (auto ok = only_members(value, {"node", "url", "timeoutMs"}); !ok) return std::unexpected(ok.error());
        auto node = text("node");
        if (!node) return std::unexpected(node.error());
        auto url = json::get_optional_string(value, "url");
        if (!url) return std::unexpected(url.error());
        auto timeout = json::get_u64(value, "timeoutMs");
        if (!timeout) return std::unexpected(timeout.error());
        // The number is read as 64 bits and must be checked before the cast below, which would
        // turn 4294967296 into 0.
        if (*timeout > UINT32_MAX) return std::unexpected(json::JsonError{"timeoutMs out of range"});
        return routes::Delay{*node, *url, static_cast<std::uint32_t>(*timeout)};
    }
    // These three routes carry no data, so they share one check that nothing stands beside the
    // tag; {"route":"connections","id":"x"} is an error.
    if (*tag == "connections" || *tag == "routeMode" || *tag == "ruleProviders") {
        if (auto ok = only_members(value, {}); !ok) return std::unexpected(ok.error());
        if (*tag == "connections") return routes::Connections{};
        if (*tag == "routeMode") return routes::RouteMode{};
        return routes::RuleProviders{};
    }
    if (*tag == "closeConnection") {
        if (auto ok = only_members(value, {"id"}); !ok) return std::unexpected(ok.error());
        auto id = text("id");
        if (!id) return std::unexpected(id.error());
        return routes::CloseConnection{*id};
    }
    if (*tag == "setRouteMode") {
        if (auto ok = only_members(value, {"mode"}); !ok) return std::unexpected(ok.error());
        auto word = text("mode");
        if (!word) return std::unexpected(word.error());
        // An unknown mode word is an error at this stage, since the route stores the enum and has
        // no place for the raw text.
        auto mode = parse_route_mode(*word);
        if (!mode) return std::unexpected(json::JsonError{"unknown route mode"});
        return routes::SetRouteMode{*mode};
    }
    if (*tag == "updateRuleProvider") {
        if (auto ok = only_members(value, {"name"}); !ok) return std::unexpected(ok.error());
        auto name = text("name");
        if (!name) return std::unexpected(name.error());
        return routes::UpdateRuleProvider{*name};
    }
    return std::unexpected(json::JsonError{"unknown route " + *tag});
}

std::string_view method_word(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get: return "GET";
        case HttpMethod::Put: return "PUT";
        case HttpMethod::Patch: return "PATCH";
        case HttpMethod::Delete: return "DELETE";
    }
    return "GET";
}

// Returns nullopt when a value in the route is not acceptable, so there is no request to send. The
// path is kept as separate segments, with each name in a segment of its own, and is not joined
// here. The default URL is used by delay routes alone.
std::optional<ControllerRequest> route_request(const ControllerRoute& route, std::string_view default_delay_url) {
    using Result = std::optional<ControllerRequest>;
    return std::visit(
        Overloaded{
            [](const routes::SelectedMember& r) -> Result {
                if (!is_accepted_name(r.group)) return std::nullopt;
                return ControllerRequest{HttpMethod::Get, {"proxies", r.group}, {}, std::nullopt};
            },
            [](const routes::SelectNode& r) -> Result {
                if (!is_accepted_name(r.group) || !is_accepted_name(r.node)) return std::nullopt;
                return ControllerRequest{HttpMethod::Put, {"proxies", r.group}, {}, json::Json{{"name", r.node}}};
            },
            [&](const routes::Delay& r) -> Result {
                // Both ends are included: 250 and 15000 ms pass, 249 and 15001 do not.
                if (!is_accepted_name(r.node) || r.timeout_ms < 250 || r.timeout_ms > 15000) return std::nullopt;
                // The route's own URL wins over the default, and whichever is chosen goes through
                // the same check. An unacceptable default thus makes each delay route without a
                // URL fail.
                const std::string url = r.url ? *r.url : std::string(default_delay_url);
                if (!is_accepted_url(url)) return std::nullopt;
                return ControllerRequest{HttpMethod::Get,
                                         {"proxies", r.node, "delay"},
                                         {{"timeout", std::to_string(r.timeout_ms)}, {"url", url}},
                                         std::nullopt};
            },
            [](const routes::Connections&) -> Result {
                return ControllerRequest{HttpMethod::Get, {"connections"}, {}, std::nullopt};
            },
            [](const routes::CloseConnection& r) -> Result {
                if (!is_accepted_connection_id(r.id)) return std::nullopt;
                return ControllerRequest{HttpMethod::Delete, {"connections", r.id}, {}, std::nullopt};
            },
            [](const routes::RouteMode&) -> Result {
                return ControllerRequest{HttpMethod::Get, {"configs"}, {}, std::nullopt};
            },
            [](const routes::SetRouteMode& r) -> Result {
                return ControllerRequest{
                    HttpMethod::Patch, {"configs"}, {}, json::Json{{"mode", std::string(route_mode_word(r.mode))}}};
            },
            [](const routes::RuleProviders&) -> Result {
                return ControllerRequest{HttpMethod::Get, {"providers", "rules"}, {}, std::nullopt};
            },
            [](const routes::UpdateRuleProvider& r) -> Result {
                // The same path without a name is the GET that lists the providers; here the PUT
                // addresses one provider and carries no body.
                if (!is_accepted_name(r.name)) return std::nullopt;
                return ControllerRequest{HttpMethod::Put, {"providers", "rules", r.name}, {}, std::nullopt};
            },
        },
        route);
}

// A connection list grows with the number of open connections, so it has a limit of its own; the
// other routes share kReplyLimit.
std::size_t reply_limit(const ControllerRoute& route) {
    return std::holds_alternative<routes::Connections>(route) ? kConnectionsReplyLimit : kReplyLimit;
}

}  // namespace corvent::mihomo
