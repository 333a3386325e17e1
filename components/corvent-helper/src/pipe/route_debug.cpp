/*
 * Renders a controller route as one line of text in the style of a Rust debug print. The route is
 * a variant, and the visitor picks one lambda by its active alternative. Routes without fields
 * give a bare name, the others list their fields in braces, with free text passed through the
 * quoting helper.
 */
#include "route_debug.hpp"

#include "../overloaded.hpp"
#include "corvent/base/debug_text.hpp"

namespace corvent::helper {

std::string route_debug_form(const mihomo::ControllerRoute& route) {
    namespace routes = mihomo::routes;
    const auto quoted = [](const std::string& text) { return debug_text::quoted(text); };
    // Each lambda must return std::string, since std::visit needs one common result type. A route
    // type without a lambda here fails to compile.
    return std::visit(
        Overloaded{
            [&](const routes::SelectedMember& r) { return "SelectedMember { group: " + quoted(r.group) + " }"; },
            [&](const routes::SelectNode& r) {
                return "SelectNode { group: " + quoted(r.group) + ", node: " + quoted(r.node) + " }";
            },
            [&](const routes::Delay& r) {
                // An absent url prints as None without quotes, so it stays distinct from an empty
                // one, which prints as Some with quoted text.
                const std::string url = r.url ? "Some(" + quoted(*r.url) + ")" : "None";
                return "Delay { node: " + quoted(r.node) + ", url: " + url +
                       ", timeout_ms: " + std::to_string(r.timeout_ms) + " }";
            },
            [](const routes::Connections&) { return std::string("Connections"); },
            [&](const routes::CloseConnection& r) { return "CloseConnection { id: " + quoted(r.id) + " }"; },
            [](const routes::RouteMode&) { return std::string("RouteMode"); },
            [](const routes::SetRouteMode& r) {
                // Every mode other than Global prints as Rule.
                return std::string(r.mode == mihomo::RouteMode::Global ? "SetRouteMode { mode: Global }"
                                                                       : "SetRouteMode { mode: Rule }");
            },
            [](const routes::RuleProviders&) { return std::string("RuleProviders"); },
            [&](const routes::UpdateRuleProvider& r) { return "UpdateRuleProvider { name: " + quoted(r.name) + " }"; },
        },
        route);
}

}  // namespace corvent::helper
