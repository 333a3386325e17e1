#pragma once
// The client's connection state: the engine over the desktop platform, the
// core's ports and secret, the controller endpoint, the helper link, the
// saved choices and the locks that order connect, disconnect and shutdown.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvent/base/json.hpp"
#include "corvent/client_runtime/connection_error.hpp"
#include "corvent/client_runtime/delay_gate.hpp"
#include "corvent/client_runtime/failover_plan.hpp"
#include "corvent/client_runtime/helper_control.hpp"
#include "corvent/client_runtime/cancellation.hpp"
#include "corvent/client_runtime/probe_core.hpp"
#include "corvent/base/process_launcher.hpp"
#include "corvent/client_runtime/route_mode.hpp"
#include "corvent/client_runtime/runtime_seams.hpp"
#include "corvent/client_runtime/selection_rules.hpp"
#include "corvent/client_runtime/selection_store.hpp"
#include "corvent/mihomo/controller.hpp"
#include "corvent/runtime/connection_runtime.hpp"

namespace corvent::client_runtime {

class DesktopPlatform;
class WeakRuntimeAppState;
struct NodeSwitchResult;
struct SelectNodeRequest;

// {"isolatedValidation", "mixedPort", "preferredPort", "controllerPort",
// "elevated"}
struct RuntimeEnvironment {
    bool isolated_validation = false;
    std::uint16_t mixed_port = 0;
    std::uint16_t preferred_port = 0;
    std::uint16_t controller_port = 0;
    bool elevated = false;

    json::Json to_json() const;
    friend bool operator==(const RuntimeEnvironment&, const RuntimeEnvironment&) = default;
};

// The argument of connect: an optional mode and an optional node name (read
// and not used).
struct ConnectRequest {
    std::optional<runtime::ConnectionMode> mode;
    std::optional<std::string> node_name;

    // Absent or null gives the empty request; unknown keys are ignored, an
    // unknown mode word or a mistyped value is refused.
    static std::expected<ConnectRequest, std::string> from_json(const json::Json* value);
};

// The committed profile as connect runs it: its label and its text.
struct RuntimeProfile {
    std::string label;
    std::string text;
};

class RuntimeAppState {
public:
    struct Shared;

    // Builds the state over `core_dir` (the folder holding "mihomo.exe") and
    // the work folder, or fails with the text that ends the client's start.
    static std::expected<RuntimeAppState, std::string> create(const std::filesystem::path& core_dir,
                                                              const std::filesystem::path& work_dir, bool isolated,
                                                              RuntimeSeams seams);

    // ---- fixed at creation ----
    bool isolated() const;
    std::uint16_t mixed_port() const;
    std::uint16_t controller_port() const;
    const std::string& controller_secret() const;
    const std::filesystem::path& core_dir() const;
    const std::filesystem::path& probe_dir() const;
    const std::filesystem::path& work_dir() const;
    const std::optional<HelperLink>& helper() const;

    runtime::ConnectionRuntime& engine() const;
    DesktopPlatform& platform() const;

    // ---- the controller ----
    mihomo::Controller controller_endpoint() const;
    void set_controller_endpoint(mihomo::Controller endpoint);
    // The direct loopback client of the client's own core.
    const mihomo::Controller& direct_controller() const;

    // ---- environment and preferred port ----
    RuntimeEnvironment environment() const;
    std::uint16_t preferred_port() const;
    std::expected<RuntimeEnvironment, std::string> set_proxy_port(std::uint16_t port);

    // ---- shared fields ----
    DelayGate& delay_gate() const;
    SelectionStore& selections() const;
    RouteModeStore& route_mode() const;
    FailoverState& failover() const;
    ProbeCoreSlot& probe_core() const;
    // Bounds the offline delay tests running at once.
    CountingSemaphore& delay_permits() const;
    runtime::MonotonicClock& clock() const;
    // The periods of the failover checks and the watchdog.
    const ConnectionTiming& timing() const;
    // Starts the core processes (the client's own and the probe core).
    process::ProcessLauncher& launcher() const;
    std::atomic<std::uint64_t>& selection_epoch() const;
    bool exit_authorised() const;
    void set_exit_authorised();

    std::optional<runtime::ConnectionMode> desired_mode() const;
    void set_desired_mode(std::optional<runtime::ConnectionMode> mode);
    std::optional<std::string> main_group() const;
    std::set<std::string> profile_groups() const;
    std::optional<std::string> running_profile() const;
    std::vector<std::string> lost_selections() const;
    std::optional<std::uint32_t> cached_delay(const std::string& node) const;
    void cache_delay(const std::string& node, std::uint32_t delay_ms);

    // The phase is "starting" or "connected" in mode "tun" and the helper
    // owns the connection.
    bool helper_in_use() const;
    // The phase is "disconnected" or "failed".
    bool is_idle() const;
    // Connected, and running exactly this profile text.
    bool is_running_profile(const std::string& text) const;
    // The saved choices from the main group down to a node, over that profile.
    std::optional<SavedPath> saved_path_for_main_group(const std::string& profile_text) const;

    // ---- node controls ----
    // The live switch: switched, read back, saved, the old member's
    // connections closed; previousNode is the member before.
    std::expected<NodeSwitchResult, std::string> select_node(const SelectNodeRequest& request);
    // The idle choice: checked against the profile text and saved.
    std::expected<NodeSwitchResult, std::string> select_node_offline(const std::string& profile_text,
                                                                    const SelectNodeRequest& request);
    // Switches with the first-connection test and rolls back when the node
    // does not answer; saves nothing. The caller holds the operation lock.
    std::expected<void, std::string> verify_node_switch(const std::string& group, const std::string& node);

    // ---- tasks ----
    // The engine's supervision once a second, for as long as the state lives.
    void spawn_supervision();
    // Starts a background task the state owns and joins when it goes. The
    // task must not keep a RuntimeAppState of its own.
    void spawn_task(std::function<void(std::stop_token)> task) const;

    // ---- connection ----
    std::expected<runtime::RuntimeEvent, ConnectionError> connect(const ConnectRequest& request,
                                                                  const RuntimeProfile& profile);
    // The same for a caller that already holds the operation lock.
    std::expected<runtime::RuntimeEvent, ConnectionError> connect_under_lock(
        const ConnectRequest& request, const RuntimeProfile& profile, const std::unique_lock<std::mutex>& operations);
    std::expected<runtime::RuntimeEvent, ConnectionError> disconnect();
    std::expected<void, std::string> shutdown();
    // One supervision tick under the operation lock, then the failover and
    // gate bookkeeping, and the active node filled in.
    runtime::RuntimeEvent snapshot();

    // The outer lock of connect, disconnect, shutdown, the snapshot and the
    // configuration compare; taken before the engine's own lock.
    [[nodiscard]] std::unique_lock<std::mutex> lock_operations() const;

    const std::shared_ptr<Shared>& shared() const { return shared_; }

private:
    friend class WeakRuntimeAppState;
    // `held` is the caller's operation lock, or null to take it here.
    std::expected<runtime::RuntimeEvent, ConnectionError> connect_with(const ConnectRequest& request,
                                                                       const RuntimeProfile& profile,
                                                                       const std::unique_lock<std::mutex>* held);
    explicit RuntimeAppState(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    // The handle create() gives out, and its copies: when the last of them
    // goes, the background tasks are stopped and joined, even while one of
    // them holds a task's handle of its own for the moment.
    static RuntimeAppState owning(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<void> owner_;
};

// A handle background tasks hold: it does not keep the state alive, so the
// state's owner going stops and joins them. A task locks it only while it
// acts, never across a long wait.
class WeakRuntimeAppState {
public:
    WeakRuntimeAppState() = default;
    explicit WeakRuntimeAppState(const RuntimeAppState& state) : shared_(state.shared_) {}
    std::optional<RuntimeAppState> lock() const {
        auto shared = shared_.lock();
        if (!shared) return std::nullopt;
        return RuntimeAppState(std::move(shared));
    }

private:
    std::weak_ptr<RuntimeAppState::Shared> shared_;
};

// The member the main group's chain has in use: the last group and its node;
// none without a main group, on a failed request, past 6 levels, or for
// "DIRECT" and "REJECT".
std::optional<GroupNode> active_selection(const RuntimeAppState& state);
// The event with "activeNode" from the failover plan or the active
// selection; none outside "connected".
runtime::RuntimeEvent fill_active_node(const RuntimeAppState& state, runtime::RuntimeEvent event);

}  // namespace corvent::client_runtime
