// The small accessors and helpers of the connection state.
#include "corvent/client_runtime/runtime_files.hpp"
#include "runtime_state_shared.hpp"

namespace corvent::client_runtime {
namespace {

using runtime::RuntimePhase;

// Interval handed to the engine's supervision loop, one second.
constexpr std::chrono::milliseconds kSupervisionPeriod{1000};

}  // namespace

json::Json RuntimeEnvironment::to_json() const {
    json::Json out = json::Json::object();
    out["isolatedValidation"] = isolated_validation;
    out["mixedPort"] = mixed_port;
    out["preferredPort"] = preferred_port;
    out["controllerPort"] = controller_port;
    out["elevated"] = elevated;
    return out;
}

bool RuntimeAppState::isolated() const { return shared_->isolated; }
std::uint16_t RuntimeAppState::mixed_port() const { return shared_->mixed_port; }
std::uint16_t RuntimeAppState::controller_port() const { return shared_->controller_port; }
const std::string& RuntimeAppState::controller_secret() const { return shared_->controller_secret; }
const std::filesystem::path& RuntimeAppState::core_dir() const { return shared_->core_dir; }
const std::filesystem::path& RuntimeAppState::probe_dir() const { return shared_->probe_dir; }
const std::filesystem::path& RuntimeAppState::work_dir() const { return shared_->work_dir; }
const std::optional<HelperLink>& RuntimeAppState::helper() const { return shared_->helper; }
// Const on a handle covers the handle alone; the shared record behind it stays changeable, so this
// and the accessors below give out mutable references.
runtime::ConnectionRuntime& RuntimeAppState::engine() const { return *shared_->engine; }
DesktopPlatform& RuntimeAppState::platform() const { return *shared_->platform; }

// Returns a copy taken under a short lock. A caller making several requests should keep that copy,
// as the endpoint may be replaced between two calls.
mihomo::Controller RuntimeAppState::controller_endpoint() const { return shared_->controller_endpoint.get(); }
void RuntimeAppState::set_controller_endpoint(mihomo::Controller endpoint) {
    shared_->controller_endpoint.set(std::move(endpoint));
}
// Fixed at creation and so returned by reference without a lock; set_controller_endpoint does not
// touch it.
const mihomo::Controller& RuntimeAppState::direct_controller() const { return shared_->direct_controller; }

RuntimeEnvironment RuntimeAppState::environment() const {
    RuntimeEnvironment env;
    env.isolated_validation = shared_->isolated;
    env.mixed_port = shared_->mixed_port;
    // While the helper owns the connection, its port is the one in use, not the one this process
    // picked.
    if (const auto& helper = shared_->helper; helper && helper->helper_owns_connection->load()) {
        // Zero means that no port was reported, so ours stays. With our port at 7890, a report of
        // 7891 gives 7891 and a report of 0 gives 7890.
        if (const std::uint16_t reported = helper->helper_mixed_port->load(); reported != 0) env.mixed_port = reported;
    }
    env.preferred_port = shared_->preferred_port.load();
    env.controller_port = shared_->controller_port;
    env.elevated = shared_->is_process_elevated();
    return env;
}

std::uint16_t RuntimeAppState::preferred_port() const { return shared_->preferred_port.load(); }

// Changes the preferred port, not the mixed port in use: that one was fixed at creation, and the
// new preference is read from the file when the next state is created.
std::expected<RuntimeEnvironment, std::string> RuntimeAppState::set_proxy_port(std::uint16_t port) {
    if (!shared_->proxy_port_file) return std::unexpected("隔离验证不修改端口设置。");
    // The upper bound needs no test, as a 16-bit value cannot exceed 65535. read_preferred_port
    // has the same lower bound; the two must agree, or a saved port would be read back as the
    // default.
    if (port < 1024) return std::unexpected("端口需在 1024–65535 之间。");
    // The file goes first, so a failed write returns before the value in memory changes.
    if (auto written = write_preferred_port(*shared_->proxy_port_file, port); !written) {
        return std::unexpected(written.error());
    }
    shared_->preferred_port = port;
    return environment();
}

DelayGate& RuntimeAppState::delay_gate() const { return shared_->delay_gate; }
SelectionStore& RuntimeAppState::selections() const { return shared_->selections; }
RouteModeStore& RuntimeAppState::route_mode() const { return shared_->route_mode; }
FailoverState& RuntimeAppState::failover() const { return shared_->failover; }
ProbeCoreSlot& RuntimeAppState::probe_core() const { return shared_->probe_core; }
CountingSemaphore& RuntimeAppState::delay_permits() const { return shared_->delay_permits; }
runtime::MonotonicClock& RuntimeAppState::clock() const { return *shared_->clock; }
const ConnectionTiming& RuntimeAppState::timing() const { return shared_->timing; }
process::ProcessLauncher& RuntimeAppState::launcher() const { return *shared_->launcher; }
std::atomic<std::uint64_t>& RuntimeAppState::selection_epoch() const { return shared_->selection_epoch; }
bool RuntimeAppState::exit_authorised() const { return shared_->exit_authorised.load(); }
void RuntimeAppState::set_exit_authorised() { shared_->exit_authorised = true; }

std::optional<runtime::ConnectionMode> RuntimeAppState::desired_mode() const { return shared_->desired_mode.get(); }
void RuntimeAppState::set_desired_mode(std::optional<runtime::ConnectionMode> mode) {
    shared_->desired_mode.set(mode);
}
// This and the next three getters return copies, so the caller may keep them without a lock, but
// two calls in a row may see different moments.
std::optional<std::string> RuntimeAppState::main_group() const { return shared_->main_group.get(); }
std::set<std::string> RuntimeAppState::profile_groups() const { return shared_->profile_groups.get(); }
std::optional<std::string> RuntimeAppState::running_profile() const { return shared_->running_profile.get(); }
std::vector<std::string> RuntimeAppState::lost_selections() const { return shared_->lost_selections.get(); }

std::optional<std::uint32_t> RuntimeAppState::cached_delay(const std::string& node) const {
    // The delay is copied out while the lock is held; a reference into the map would outlive the
    // lock. An unknown node gives nothing, which differs from a cached delay of 0.
    return shared_->delay_cache.with([&](const auto& cache) -> std::optional<std::uint32_t> {
        const auto found = cache.find(node);
        if (found == cache.end()) return std::nullopt;
        return found->second;
    });
}

void RuntimeAppState::cache_delay(const std::string& node, std::uint32_t delay_ms) {
    // A newer measurement replaces the older one for the same node.
    shared_->delay_cache.with([&](auto& cache) { cache[node] = delay_ms; });
}

bool RuntimeAppState::helper_in_use() const {
    const auto phase = engine().snapshot().phase;
    // Phase and mode are taken from one snapshot, so they belong together. The ownership flag
    // alone is not enough: it counts just while a TUN connection is starting or up.
    const bool tun_running = (phase.is(RuntimePhase::Kind::Starting) || phase.is(RuntimePhase::Kind::Connected)) &&
                             phase.mode == runtime::ConnectionMode::Tun;
    return tun_running && shared_->helper && shared_->helper->helper_owns_connection->load();
}

bool RuntimeAppState::is_idle() const {
    const auto kind = engine().snapshot().phase.kind;
    // A failed connection counts as idle too, so settings can then be changed without a core.
    // Starting is not idle, although requests that need a connection are not yet possible.
    return kind == RuntimePhase::Kind::Disconnected || kind == RuntimePhase::Kind::Failed;
}

bool RuntimeAppState::is_running_profile(const std::string& text) const {
    // The stored text is trusted as the running one just while connected; in any other phase the
    // answer is false, even for equal text.
    if (!engine().snapshot().phase.is(RuntimePhase::Kind::Connected)) return false;
    const auto running = running_profile();
    // Whole texts are compared, so a profile that differs merely in spacing counts as another one.
    return running && *running == text;
}

std::optional<SavedPath> RuntimeAppState::saved_path_for_main_group(const std::string& profile_text) const {
    const auto profile = parse_runtime_profile(profile_text);
    const auto group = main_group();
    // The main group comes from the state and not from the given text, so without one there is no
    // path even for a profile that parses.
    if (!profile || !group) return std::nullopt;
    return resolve_saved_path(*profile, *group, selections().snapshot());
}

void RuntimeAppState::spawn_supervision() {
    // The task captures a weak reference, so a waiting supervision loop does not by itself keep
    // the engine alive.
    std::weak_ptr<runtime::ConnectionRuntime> engine = shared_->engine;
    spawn_task([engine](std::stop_token stop) {
        runtime::ConnectionRuntime::supervise(engine, kSupervisionPeriod, stop);
    });
}

void RuntimeAppState::spawn_task(std::function<void(std::stop_token)> task) const {
    shared_->tasks.spawn(std::move(task));
}

// The lock lasts as long as the returned object, so callers must keep it in a named variable; a
// discarded result would unlock at once. A thread that already holds it must not call this again.
std::unique_lock<std::mutex> RuntimeAppState::lock_operations() const {
    return std::unique_lock(shared_->operation_lock);
}

std::expected<ConnectRequest, std::string> ConnectRequest::from_json(const json::Json* value) {
    ConnectRequest request;
    // No argument and JSON null both mean a plain connect, with neither mode nor node chosen.
    if (value == nullptr || value->is_null()) return request;
    if (!value->is_object()) return std::unexpected("connect request must be an object");
    // A null mode is treated like an absent one and stays unset. Members other than the two read
    // here are ignored, unlike in text_members.
    if (const json::Json* mode = json::find_member(*value, "mode"); mode && !mode->is_null()) {
        if (!mode->is_string()) return std::unexpected("invalid type for \"mode\": expected a connection mode");
        const auto word = mode->get<std::string>();
        // The words come from connection_mode_word, so parsing follows the engine's own spelling.
        // "tun" matches the second candidate; "TUN" matches none and ends in the error below. A
        // new mode must be added to this list and to that message.
        for (const auto candidate : {runtime::ConnectionMode::SystemProxy, runtime::ConnectionMode::Tun,
                                     runtime::ConnectionMode::LocalProxy}) {
            if (runtime::connection_mode_word(candidate) == word) request.mode = candidate;
        }
        if (!request.mode) {
            return std::unexpected("unknown variant `" + word + "`, expected one of `system_proxy`, `tun`, `local_proxy`");
        }
    }
    // Fails on a mistyped name, while an absent one leaves node_name empty.
    auto node = json::get_optional_string(*value, "nodeName");
    if (!node) return std::unexpected(node.error().message);
    request.node_name = std::move(*node);
    return request;
}

}  // namespace corvent::client_runtime
