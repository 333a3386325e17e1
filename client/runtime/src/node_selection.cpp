// The user's choice of a group member: live through the running core, or
// checked against the committed profile and saved while nothing runs.
#include "corvent/client_runtime/node_selection.hpp"

#include <algorithm>

#include "corvent/client_runtime/connection_tasks.hpp"
#include "corvent/client_runtime/probe_core.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"
#include "corvent/client_runtime/runtime_commands.hpp"
#include "group_chain.hpp"
#include "request_fields.hpp"

namespace corvent::client_runtime {
namespace {

std::unexpected<std::string> selection_failure(std::string_view text) { return std::unexpected(std::string(text)); }
std::unexpected<std::string> selection_failure(const mihomo::ControllerError& error) {
    return std::unexpected(error.display());
}

// The proxy a choice leads to: the node itself, or for a group the end of
// its chain of saved choices (first members where nothing valid is saved).
std::optional<std::string> leaf_of_choice(const profile::ParsedProfile& profile, const SelectionMap& saved,
                                          const std::string& node) {
    // A name that is no group is its own leaf and needs no lookup.
    if (!detail::is_group_of(profile, node)) return node;
    std::vector<std::string> groups;
    // All groups are passed on, since the chain below the node can run through others: with G1 set
    // to G2 and G2 set to N, the leaf of G1 is N.
    for (const auto& group : profile.groups) groups.push_back(group.name);
    auto path = resolve_saved_path(profile, node, effective_selections(profile, saved, groups));
    // Without a resolvable chain there is no leaf, and the caller then skips the preselection.
    if (!path) return std::nullopt;
    return std::move(path->leaf);
}

// Nodes of this type answer their first test through the probe core much
// sooner when the probe core has them selected already.
bool is_fraw_proxy(const profile::ParsedProfile& profile, std::string_view name) {
    return std::ranges::any_of(profile.proxies, [&](const profile::ProxyEntry& proxy) {
        return proxy.name == name && proxy.protocol.kind == profile::ProxyProtocol::Kind::Fraw;
    });
}

}  // namespace

std::expected<SelectNodeRequest, std::string> SelectNodeRequest::from_json(const json::Json& value) {
    auto texts = detail::text_members(value, {"groupName", "nodeName"});
    if (!texts) return std::unexpected(std::move(texts.error()));
    // The indexes follow the order of the names passed to text_members, so the two must be changed
    // together.
    return SelectNodeRequest{std::move((*texts)[0]), std::move((*texts)[1])};
}

json::Json NodeSwitchResult::to_json() const {
    json::Json out = json::Json::object();
    out["groupName"] = group_name;
    out["nodeName"] = node_name;
    // Null after an offline choice, where no previous member is read.
    out["previousNode"] = previous_node ? json::Json(*previous_node) : json::Json(nullptr);
    return out;
}

std::expected<NodeSwitchResult, std::string> runtime_select_node(RuntimeAppState& state, RuntimeProfileSource& login,
                                                                 const SelectNodeRequest& request) {
    // Being idle decides the path. This look is taken without the operation lock, so the live path
    // checks the connection again once it holds the lock.
    if (!state.is_idle()) return state.select_node(request);
    auto profile = login.runtime_profile();
    if (!profile) return std::unexpected(std::move(profile.error()));
    // Without a committed profile there is nothing the choice could be checked against.
    return state.select_node_offline(*profile ? (*profile)->text : std::string(), request);
}

// Switches the running core under the operation lock and reads the member back. The choice is
// recorded and old connections are closed only after the core reports the new node, so a failed
// switch leaves the saved selection as it was.
std::expected<NodeSwitchResult, std::string> RuntimeAppState::select_node(const SelectNodeRequest& request) {
    const auto& [group, node] = request;
    auto operations = lock_operations();
    // Raised before anything can fail, so even an attempt that is refused makes recheck_live_probe
    // reject a probe begun earlier.
    ++selection_epoch();
    if (auto connected = require_connected(engine().snapshot()); !connected) {
        return selection_failure(connected.error());
    }
    const mihomo::Controller controller = controller_endpoint();
    // Read before the switch, as afterwards the core would report the new node.
    auto previous = controller.selected_member(group);
    if (!previous) return selection_failure(previous.error());
    if (auto selected = controller.select_node(group, node); !selected) return selection_failure(selected.error());
    // An accepted request is not taken as proof: the group is read again and must name the node.
    auto current = controller.selected_member(group);
    if (!current) return selection_failure(current.error());
    if (*current != node) return selection_failure(kSwitchNotApplied);
    note_manual_selection(*this, group, node);
    selections().save(group, node);
    close_connections_after_switch(*this, controller, group, node);
    return NodeSwitchResult{group, node, std::move(*previous)};
}

// Checks the choice against the profile text alone. A text that does not parse and a node outside
// the group are both refused before anything is saved.
std::expected<NodeSwitchResult, std::string> RuntimeAppState::select_node_offline(const std::string& profile_text,
                                                                                const SelectNodeRequest& request) {
    const auto& [group, node] = request;
    const auto profile = parse_runtime_profile(profile_text);
    if (!profile) return selection_failure(kProfileInvalid);
    if (!is_valid_selection(*profile, group, node)) return selection_failure(kNotAMember);
    // Saved before the task below is spawned, because that task gives up when the saved choice for
    // the group is not this node.
    selections().save(group, node);
    const auto leaf = leaf_of_choice(*profile, selections().snapshot(), node);
    if (leaf && is_fraw_proxy(*profile, *leaf)) preselect_in_probe_core(*this, group, node, profile_text, *leaf);
    return NodeSwitchResult{group, node, std::nullopt};
}

// Runs as a task, so the caller does not wait for a probe core to start. The strings are copied
// into it and the state is held weakly, so a queued task does not keep the state alive.
void preselect_in_probe_core(const RuntimeAppState& state, const std::string& group, const std::string& node,
                             const std::string& profile_text, const std::string& leaf) {
    state.spawn_task([weak = WeakRuntimeAppState(state), group, node, profile_text, leaf](std::stop_token) {
        const auto strong = weak.lock();
        if (!strong) return;
        // Held to the end of the task, so a live select_node, which takes the same lock, waits
        // until the probe core is done with.
        auto operations = strong->lock_operations();
        // A connect may have started, or a later choice replaced this one.
        if (!strong->is_idle() || strong->selections().get(group) != node) return;
        const auto probe = ProbeCore::ensure(*strong, profile_text);
        if (!probe) return;
        (void)probe->select_node("GLOBAL", leaf);
        // ensure starts no idle watch of its own; without this call nothing would end the probe
        // core after a time of disuse.
        ProbeCore::touch(*strong);
    });
}

// Closes the connections in a task of its own with a copy of the endpoint, so the switch can be
// answered at once. The outcome is dropped because the switch has already been applied by then.
void close_connections_after_switch(const RuntimeAppState& state, const mihomo::Controller& endpoint,
                                    const std::string& group, const std::string& node) {
    state.spawn_task([endpoint, group, node](std::stop_token) { (void)endpoint.close_connections_via(group, node); });
}

}  // namespace corvent::client_runtime
