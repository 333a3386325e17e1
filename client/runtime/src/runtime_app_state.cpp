// Building the connection state: start-up recovery, ports, the work folder,
// the core's launch and the engine.
#include <system_error>

#include "corvent/base/uuid.hpp"
#include "corvent/client_runtime/port_scan.hpp"
#include "corvent/client_runtime/runtime_files.hpp"
#include "runtime_state_shared.hpp"

namespace corvent::client_runtime {
namespace {

namespace fs = std::filesystem;

// First port tried for the core's controller.
constexpr std::uint16_t kControllerScanStart = 9090;
constexpr std::chrono::milliseconds kCoreReadiness{10000};

// What start-up decides before anything is created.
struct StartupPlan {
    // Set when putting back left-over settings failed; the engine is created with it and so begins
    // in recovery.
    std::optional<runtime::InitialRecovery> recovery;
    // Stays null in an isolated start, which plans no TUN session.
    std::shared_ptr<TunOperations> tun;
    std::optional<HelperLink> helper;
    std::uint16_t preferred_port = kDefaultPreferredPort;
    // Zero until a free port has been found; both planners fill this and the controller port
    // before they return a plan.
    std::uint16_t mixed_port = 0;
    std::uint16_t controller_port = 0;
};

std::expected<void, std::string> check_seams(const RuntimeSeams& seams, bool isolated) {
    if (!seams.launcher || !seams.clock || !seams.is_process_elevated) {
        return std::unexpected("the connection state needs a process launcher, a clock and an elevation check");
    }
    // An isolated start passes without these two because plan_isolated_start uses neither. In a
    // normal start plan_machine_start calls both unchecked, so this test has to come first.
    if (!isolated && (!seams.system_proxy || !seams.tun)) {
        return std::unexpected("the connection state needs the system proxy and the TUN session");
    }
    return {};
}

// Settings a client that is gone left applied go back; a failure keeps the
// engine in recovery instead of ending the start.
std::optional<runtime::InitialRecovery> restore_left_over_proxy(winproxy::SystemProxy& proxy) {
    auto restored = proxy.restore();
    if (restored) return std::nullopt;
    return runtime::InitialRecovery("system proxy recovery failed during startup: " + restored.error().display(),
                                    runtime::ConnectionMode::SystemProxy, runtime::EventKind::ProxyRestoreRequired);
}

std::expected<StartupPlan, std::string> plan_machine_start(const fs::path& core_dir, const fs::path& work_dir,
                                                           const RuntimeSeams& seams) {
    StartupPlan plan;
    // Left-over settings are dealt with before ports are picked. This result takes precedence over
    // a TUN failure below, as the plan has room for one recovery.
    plan.recovery = restore_left_over_proxy(*seams.system_proxy);
    if (seams.helper) plan.helper = HelperLink::over(seams.helper, core_dir);
    plan.tun = seams.tun(work_dir / "tun-journal.json");
    // The reconcile sits in the if's initialiser, so it runs even when the proxy already needs
    // recovery; its error is then not recorded, because the earlier one is kept.
    if (auto reconciled = plan.tun->reconcile(); !reconciled && !plan.recovery) {
        plan.recovery = runtime::InitialRecovery(reconciled.error().message);
    }
    plan.preferred_port = read_preferred_port(work_dir / "proxy-port.json");
    auto mixed = find_free_port(plan.preferred_port, true);
    if (!mixed) return std::unexpected(mixed.error());
    // The preferred port may be any from 1024 up, so the mixed port can land in the controller's
    // scan range. If it took 9090, the controller scan must pass over 9090 though nothing listens
    // there yet.
    const std::uint16_t excluded[] = {*mixed};
    auto controller = find_free_port(kControllerScanStart, false, excluded);
    if (!controller) return std::unexpected(controller.error());
    plan.mixed_port = *mixed;
    plan.controller_port = *controller;
    return plan;
}

std::expected<StartupPlan, std::string> plan_isolated_start() {
    auto ports = reserve_isolated_ports();
    if (!ports) return std::unexpected(ports.error());
    StartupPlan plan;
    plan.mixed_port = ports->mixed;
    plan.controller_port = ports->controller;
    return plan;
}

std::expected<void, std::string> prepare_work_dir(const fs::path& core_dir, const fs::path& work_dir) {
    std::error_code ec;
    fs::create_directories(work_dir, ec);
    // An existing folder is no error for create_directories; the second test makes sure that a
    // folder is what stands at the path.
    if (ec || !fs::is_directory(work_dir, ec)) return std::unexpected("failed to prepare Mihomo data directory");
    return stage_geodata(core_dir, work_dir);
}

}  // namespace

// Builds the state in dependency order: seams checked, plan made, folder staged, controller
// client, shared record, platform, then engine. Each failure before the shared record returns its
// text and leaves no state behind.
std::expected<RuntimeAppState, std::string> RuntimeAppState::create(const fs::path& core_dir, const fs::path& work_dir,
                                                                    bool isolated, RuntimeSeams seams) {
    if (auto checked = check_seams(seams, isolated); !checked) return std::unexpected(checked.error());
    auto plan = isolated ? plan_isolated_start() : plan_machine_start(core_dir, work_dir, seams);
    if (!plan) return std::unexpected(plan.error());
    if (auto prepared = prepare_work_dir(core_dir, work_dir); !prepared) return std::unexpected(prepared.error());

    // Made afresh for each state. The controller client and the core's launch settings must get
    // the same value, or the core would refuse the client's requests.
    const std::string secret = uuid::new_v4();
    auto direct = mihomo::ControllerClient::create(plan->controller_port, secret, mihomo::ControllerClient::kRequestTimeout);
    if (!direct) return std::unexpected(direct.error().display());

    auto shared = std::make_shared<Shared>(work_dir, seams.clock, mihomo::Controller(std::move(*direct)),
                                           seams.timing);
    shared->core_dir = core_dir;
    shared->work_dir = work_dir;
    shared->probe_dir = work_dir / "probe";
    // Left empty when isolated, which is what makes set_proxy_port refuse to write.
    if (!isolated) shared->proxy_port_file = work_dir / "proxy-port.json";
    shared->mixed_port = plan->mixed_port;
    shared->controller_port = plan->controller_port;
    shared->controller_secret = secret;
    shared->isolated = isolated;
    shared->helper = plan->helper;
    shared->is_process_elevated = seams.is_process_elevated;
    shared->clock = seams.clock;
    shared->launcher = seams.launcher;
    shared->preferred_port = plan->preferred_port;

    LocalCoreSettings core{mihomo::CoreLaunchSpec(core_dir / "mihomo.exe", work_dir), secret, kCoreReadiness,
                           plan->mixed_port, plan->controller_port, seams.launcher};
    // The platform comes before the engine, which is built on it. Isolated runs hand over no
    // system proxy, and their plan carries neither a TUN session nor a helper.
    shared->platform = std::make_shared<DesktopPlatform>(std::move(core), isolated ? nullptr : seams.system_proxy,
                                                         plan->tun, plan->helper);
    shared->engine = runtime::ConnectionRuntime::create(shared->platform, plan->recovery, seams.clock);
    return owning(std::move(shared));
}

// Gives the handle an owner token besides the shared record. When the last copy of that token
// goes, the background tasks are stopped and joined, even if other references still hold the
// record.
RuntimeAppState RuntimeAppState::owning(std::shared_ptr<Shared> shared) {
    RuntimeAppState state(shared);
    // The pointer is null on purpose: a shared_ptr built with a deleter runs it even for null. The
    // weak reference keeps the token from holding the record alive, and the lock skips the stop
    // when the record is already gone.
    state.owner_ = std::shared_ptr<void>(nullptr, [weak = std::weak_ptr<Shared>(shared)](void*) {
        if (auto alive = weak.lock()) alive->tasks.stop_and_join();
    });
    return state;
}

}  // namespace corvent::client_runtime
