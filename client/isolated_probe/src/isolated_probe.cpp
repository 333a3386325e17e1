// The acceptance run: setup, connect, the checks in order, the disconnect
// and the negative control, then the verdict. Every step after the setup
// only records; the run always reaches the disconnect.
#include "corvent/isolated_probe/isolated_probe.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "corvent/base/file_io.hpp"
#include "corvent/base/file_tree.hpp"
#include "corvent/client_runtime/elevation.hpp"
#include "corvent/client_runtime/exit_probe.hpp"
#include "corvent/client_runtime/node_selection.hpp"
#include "corvent/client_runtime/route_controls.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"
#include "negative_control.hpp"
#include "probe_report.hpp"

namespace corvent::isolated_probe {
namespace {

using client_runtime::RuntimeAppState;

constexpr int kRemovalAttempts = 50;
constexpr std::chrono::milliseconds kRemovalPause{100};

// Removes the work folder (its configuration holds every node's credentials
// and the controller secret) when the run ends, after the runtime that used
// it is gone. A core process that is still going away keeps the folder in
// use for a moment, so the removal is tried again for a while. A folder left
// behind changes nothing of the verdict.
class WorkFolderRemoval {
public:
    explicit WorkFolderRemoval(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~WorkFolderRemoval() {
        for (int attempt = 0; attempt < kRemovalAttempts && !files::remove_tree(folder_); ++attempt) {
            std::this_thread::sleep_for(kRemovalPause);
        }
    }
    WorkFolderRemoval(const WorkFolderRemoval&) = delete;
    WorkFolderRemoval& operator=(const WorkFolderRemoval&) = delete;

private:
    std::filesystem::path folder_;
};

std::expected<std::string, std::string> read_profile(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) return std::unexpected(std::string(kCannotReadProfile));
    if (size > kProfileSizeLimit) return std::unexpected(std::string(kProfileTooLarge));
    auto text = files::read_file(file, kProfileSizeLimit);
    if (!text) return std::unexpected(std::string(kCannotReadProfile));
    return std::move(*text);
}

bool connected(const RuntimeAppState& state) {
    return state.engine().snapshot().phase.is(runtime::RuntimePhase::Kind::Connected);
}

bool saved_path_changed(const RuntimeAppState& state, const NodePath& saved) {
    const auto selections = client_runtime::current_group_selections(state, {saved.group});
    if (!selections) return false;
    const auto member = selections->find(saved.group);
    return member != selections->end() && member->second != saved.node;
}

// Steps 5 to 12 over a runtime that was set up.
void run_checks(RuntimeAppState& state, const IsolatedProbeRequest& request, const std::string& profile,
                const client_runtime::ProbeTable& table, ProbeFindings& found) {
    const client_runtime::RuntimeProfile committed{std::string(kProfileName), profile};
    found.core_ready = state.connect(client_runtime::ConnectRequest{}, committed).has_value();
    const bool live = found.core_ready && connected(state);
    found.selected_path_requested = request.selected.has_value();
    found.node_selection_applied = !request.selected;
    if (request.selected && live) {
        found.node_selection_applied =
            state.select_node({request.selected->group, request.selected->node}).has_value();
    }
    found.saved_path_requested = request.saved.has_value();
    if (request.saved && live) found.saved_path_changed = saved_path_changed(state, *request.saved);
    if (live) {
        const auto mode = client_runtime::route_mode_live(state);
        found.route_mode_verified = mode && *mode == client_runtime::RouteMode::Rule;
    }
    const auto before = client_runtime::runtime_traffic(state);
    if (live && found.node_selection_applied) {
        auto probe = client_runtime::network_probe(state, table);
        if (probe) found.probe_elapsed_ms = probe->elapsed_ms;
        else found.probe_failure = probe.error();
    } else {
        found.probe_failure = std::string(kProbeNotReady);
    }
    const auto after = client_runtime::runtime_traffic(state);
    found.traffic_observed = before && after &&
                             (after->upload_total > before->upload_total ||
                              after->download_total > before->download_total);
    found.owned_core_stopped = state.disconnect().has_value();
}

}  // namespace

std::expected<json::Json, std::string> run_isolated_probe(const IsolatedProbeRequest& request,
                                                          client_runtime::RuntimeSeams seams,
                                                          const client_runtime::ProbeTable& table) {
    const WorkFolderRemoval removal(request.work_dir);
    auto created = RuntimeAppState::create(request.core_dir, request.work_dir, true, std::move(seams));
    if (!created) return std::unexpected(created.error());
    // Dropped before the folder goes: its core is stopped by then.
    std::optional<RuntimeAppState> state(std::move(*created));
    if (request.saved) state->selections().save(request.saved->group, request.saved->node);
    ProbeFindings found;
    found.environment = state->environment();
    auto profile = read_profile(request.profile_file);
    if (!profile) return std::unexpected(profile.error());
    run_checks(*state, request, *profile, table, found);
    auto blocked = old_port_blocked(found.environment.mixed_port, table);
    if (!blocked) return std::unexpected(blocked.error());
    found.negative_control_blocked = *blocked;
    state.reset();
    return probe_report(found);
}

client_runtime::RuntimeSeams isolated_probe_seams() {
    client_runtime::RuntimeSeams seams;
    seams.is_process_elevated = [] { return client_runtime::is_process_elevated(); };
    seams.launcher = std::shared_ptr<process::ProcessLauncher>(std::shared_ptr<void>(),
                                                               &process::system_process_launcher());
    seams.clock = runtime::steady_clock_source();
    return seams;
}

}  // namespace corvent::isolated_probe
