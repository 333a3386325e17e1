// Connect: the mode rules, the helper decision, the runtime profile, the
// engine's sequence with the node preflight, and the user's choices restored
// once "connected".
#include "corvent/base/utf.hpp"
#include "corvent/client_runtime/connection_tasks.hpp"
#include "corvent/client_runtime/node_preflight.hpp"
#include "corvent/client_runtime/route_controls.hpp"
#include "corvent/profile/runtime_profile.hpp"
#include "runtime_state_shared.hpp"

namespace corvent::client_runtime {
namespace {

using runtime::ConnectionMode;
using runtime::EventKind;

ConnectionError refused(EventKind code) { return ConnectionError{code, false}; }

// Isolated validation runs the local proxy only; elsewhere the system proxy
// is the default.
std::optional<ConnectionMode> effective_connect_mode(bool isolated, std::optional<ConnectionMode> requested) {
    // Without isolation any requested mode passes. Isolated, a request for Tun or SystemProxy
    // gives none, which connect_with turns into OperationFailed rather than quietly running the
    // local proxy.
    if (!isolated) return requested.value_or(ConnectionMode::SystemProxy);
    if (!requested || *requested == ConnectionMode::LocalProxy) return ConnectionMode::LocalProxy;
    return std::nullopt;
}

// The helper answers a status request: it will run the TUN connection.
bool helper_ready(const std::optional<HelperLink>& helper, ConnectionMode mode) {
    // The checks run in this order so that the helper is asked only for a TUN connection with a
    // link present; for other modes the answer is false without a request.
    return mode == ConnectionMode::Tun && helper && helper->client->request_status().has_value();
}

// None when the main group has no usable saved path or the profile did not parse; the connect then
// runs without a node check. The plan takes the controller endpoint as it is now, so the endpoint
// must be chosen before this call.
std::optional<NodePreflightPlan> preflight_plan(const RuntimeAppState& state, const std::string& text,
                                                const std::optional<profile::ParsedProfile>& parsed) {
    auto saved = state.saved_path_for_main_group(text);
    if (!saved || !parsed) return std::nullopt;
    NodePreflightPlan plan{*saved, pick_fallback_members(*parsed, saved->path, saved->leaf),
                           state.controller_endpoint()};
    return plan;
}

// Saved choices the profile still offers are selected again; the lost ones
// are kept for the notice.
void restore_saved_selections(RuntimeAppState& state, const profile::ParsedProfile& parsed,
                              const std::set<std::string>& skipped) {
    const SelectionMap saved = state.selections().snapshot();
    const mihomo::Controller controller = state.controller_endpoint();
    for (const auto& [group, node] : saved) {
        // A skipped group keeps whatever is selected in it now. The result of select_node is
        // dropped, so one refused choice stops neither the others nor the connect.
        if (skipped.contains(group) || !is_select_member(parsed, group, node)) continue;
        (void)controller.select_node(group, node);
    }
    state.shared()->lost_selections.set(lost_selection_names(parsed, saved, skipped));
}

// Acts only when the stored mode is Global. The saved "GLOBAL" node is checked with
// is_valid_selection, which accepts any proxy or group name, because the select-group rule in
// restore_saved_selections does not cover it.
void restore_route_mode(RuntimeAppState& state, const profile::ParsedProfile& parsed) {
    if (state.route_mode().get() != RouteMode::Global) return;
    (void)set_route_mode_live(state, RouteMode::Global);
    const auto global = state.selections().get("GLOBAL");
    if (global && is_valid_selection(parsed, "GLOBAL", *global)) {
        (void)state.controller_endpoint().select_node("GLOBAL", *global);
    }
}

// Runs only after the engine has connected, with the operations lock still held. The order
// matters: the group names are stored before active_selection walks them, and the choices are
// restored before the failover candidates are ranked by the active node.
void after_connected(RuntimeAppState& state, ConnectionMode mode, const RuntimeProfile& profile,
                     const std::optional<profile::ParsedProfile>& parsed,
                     const std::optional<NodePreflightPlan>& plan) {
    auto& shared = *state.shared();
    shared.running_profile.set(profile.text);
    state.delay_gate().reopen();
    std::set<std::string> groups;
    if (parsed) {
        for (const auto& group : parsed->groups) groups.insert(group.name);
    }
    shared.profile_groups.set(groups);
    if (parsed) {
        std::set<std::string> skipped;
        // Once the preflight has fallen back, the groups on the saved path are left out, or the
        // restore would put the saved nodes back over the fallback. With a path A -> B, both A and
        // B are skipped.
        if (plan && plan->fell_back->load()) {
            for (const auto& pair : plan->saved.path) skipped.insert(pair.group);
        }
        restore_saved_selections(state, *parsed, skipped);
        restore_route_mode(state, *parsed);
    } else {
        // Without a parsed profile no choice can be judged, so names kept from an earlier
        // connection are cleared.
        shared.lost_selections.set({});
    }
    const auto pairs = parsed ? select_pairs(*parsed) : std::vector<GroupNode>{};
    install_failover_plan(state.failover(), rank_failover_candidates(pairs, active_selection(state)), pairs);
    // The phase is read again because the connection may have ended during the restore; the wanted
    // mode is recorded only while it still stands.
    if (state.engine().snapshot().phase.is(runtime::RuntimePhase::Kind::Connected)) state.set_desired_mode(mode);
    spawn_selection_settling(state, profile.text, plan);
}

}  // namespace

std::expected<runtime::RuntimeEvent, ConnectionError> RuntimeAppState::connect(const ConnectRequest& request,
                                                                               const RuntimeProfile& profile) {
    return connect_with(request, profile, nullptr);
}

// For a caller that already holds the operations lock; locking it again here would block on the
// caller's own lock.
std::expected<runtime::RuntimeEvent, ConnectionError> RuntimeAppState::connect_under_lock(
    const ConnectRequest& request, const RuntimeProfile& profile, const std::unique_lock<std::mutex>& operations) {
    return connect_with(request, profile, &operations);
}

// `held` is only compared with null: null means this call takes the operations lock itself and
// keeps it until it returns.
std::expected<runtime::RuntimeEvent, ConnectionError> RuntimeAppState::connect_with(
    const ConnectRequest& request, const RuntimeProfile& profile, const std::unique_lock<std::mutex>* held) {
    const auto mode = effective_connect_mode(isolated(), request.mode);
    if (!mode) return std::unexpected(refused(EventKind::OperationFailed));
    const bool ready = helper_ready(helper(), *mode);
    // TUN needs either an answering helper or an elevated process. Refusing here, before the gate
    // closes or anything stops, leaves a running connection untouched.
    if (*mode == ConnectionMode::Tun && !ready && !shared_->is_process_elevated()) {
        return std::unexpected(refused(EventKind::PermissionRequired));
    }
    // Closed before waiting for the lock, so delay tests do not go on while an earlier operation
    // finishes.
    delay_gate().close();

    std::unique_lock<std::mutex> operations;
    if (held == nullptr) operations = lock_operations();
    // The helper decision belongs to this connection only once no disconnect
    // or earlier connect can still act on the previous one.
    if (const auto& link = helper()) {
        // `ready` is false for every mode but TUN, so those connections get the direct controller
        // even with a helper installed.
        link->helper_owns_connection->store(ready);
        set_controller_endpoint(ready ? mihomo::Controller(link->client->as_controller_transport())
                                      : direct_controller());
    }
    ProbeCore::stop(*this);
    // Closed a second time because an earlier connect that held the lock may have reopened the
    // gate in after_connected.
    delay_gate().close();
    // Delays and recent failures measured on the previous connection must not count for the new
    // one.
    shared_->delay_cache.set({});
    shared_->delay_bookkeeping.set({});

    const auto parsed = parse_runtime_profile(profile.text);
    shared_->main_group.set(parsed ? main_group_of_profile(*parsed) : std::nullopt);
    const auto plan = preflight_plan(*this, profile.text, parsed);

    if (!utf::is_valid_utf8(profile.text)) return std::unexpected(refused(EventKind::ProfileInvalid));
    auto rendered = profile::rewrite_runtime_profile({controller_secret(), mixed_port(), controller_port(), *mode},
                                                     profile.text);
    if (!rendered) return std::unexpected(refused(EventKind::ProfileInvalid));

    runtime::ConnectionRequest engine_request;
    engine_request.profile_label = profile.label;
    engine_request.endpoint = winproxy::ProxyEndpoint::loopback(mixed_port());
    engine_request.profile = std::make_shared<const std::string>(std::move(*rendered));
    // Background delay tests compare the generation they started with to the engine's current one
    // and give up when the two differ.
    engine_request.generation = engine().next_generation();
    engine_request.mode = *mode;
    // Without a plan the check passes at once. The lambda borrows `plan`, whose fell_back flag
    // after_connected reads later.
    auto connected = engine().connect_with_preflight(engine_request, [&]() -> std::expected<void, std::string> {
        if (!plan) return {};
        return run_node_preflight(*plan);
    });
    if (!connected) return std::unexpected(ConnectionError::from_runtime_error(connected.error()));

    after_connected(*this, *mode, profile, parsed, plan);
    // The snapshot is taken afresh, after the restore, so the answer names the node now in use.
    return fill_active_node(*this, engine().snapshot());
}

}  // namespace corvent::client_runtime
