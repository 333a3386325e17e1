/*
 * Serves the client's requests by driving one ConnectionRuntime engine. A start rewrites and
 * sanitises the client's profile, connects under a new generation and maps a failure to an error
 * code; stop and recover share one path. `state` runs a supervision call, while `tun_active` and
 * `endpoint` look only at the engine's snapshot. After a successful self-update further starts are
 * refused, and the shared flag tells the stop monitor to end the server.
 */
#include "corvent/helper/core_backend.hpp"

#include <chrono>
#include <system_error>

#include "corvent/helper/backend_words.hpp"
#include "corvent/helper/profile_sanitizer.hpp"
#include "corvent/profile/runtime_profile.hpp"
#include "worker_pool.hpp"

namespace corvent::helper {
namespace {

using runtime::ConnectionMode;

// The label the engine's events carry for the service's connection.
constexpr std::string_view kProfileLabel = "helper";

bool connected_in_tun(const runtime::RuntimeEvent& event) {
    return event.phase.kind == runtime::RuntimePhase::Kind::Connected && event.phase.mode == ConnectionMode::Tun;
}

// The client's profile with the service's ports and secret, TUN on, then
// sanitised; nullopt when either step refuses it.
std::optional<std::string> service_profile(const ProfileSettings& settings, std::string_view profile_yaml) {
    const profile::RuntimeProfileSettings rewrite{settings.controller_secret, settings.mixed_port,
                                                  settings.controller_port, profile::ConnectionMode::Tun};
    auto rewritten = profile::rewrite_runtime_profile(rewrite, profile_yaml);
    if (!rewritten) return std::nullopt;
    // Sanitising comes last, so the text it accepts is the text handed to the engine, with the
    // service's own ports and secret already in it.
    auto sanitised = sanitize_profile(*rewritten);
    if (!sanitised) return std::nullopt;
    return std::move(*sanitised);
}

}  // namespace

CoreBackend::CoreBackend(Passkey, CoreBackendParts parts, mihomo::ControllerClient client,
                         std::shared_ptr<WorkerPool> pool)
    : parts_(std::move(parts)), client_(std::move(client)), controller_pool_(std::move(pool)) {
    std::optional<runtime::InitialRecovery> recovery;
    // Reads `parts_`, not the parameter, which has been moved from by now.
    if (parts_.initial_recovery) recovery.emplace(*parts_.initial_recovery);
    engine_ = runtime::ConnectionRuntime::create(parts_.platform, std::move(recovery));
}

CoreBackend::~CoreBackend() = default;

ServiceState CoreBackend::state() { return service_state_for(engine_->supervise_once()); }

std::expected<void, ErrorCode> CoreBackend::start_tun(std::string_view profile_yaml) {
    // The service stops itself shortly to run the files just installed.
    if (updated_) return std::unexpected(ErrorCode::Busy);
    const ServiceState before = state();
    // Tested before the general check, which would otherwise answer Busy and hide that a recovery
    // is needed. Both tests use the one state read above.
    if (before == ServiceState::RecoveryRequired) return std::unexpected(ErrorCode::RecoveryRequired);
    if (before != ServiceState::Idle) return std::unexpected(ErrorCode::Busy);

    auto profile = service_profile(parts_.profile, profile_yaml);
    if (!profile) return std::unexpected(ErrorCode::InvalidProfile);

    runtime::ConnectionRequest request;
    request.profile_label = std::string(kProfileLabel);
    request.endpoint = winproxy::ProxyEndpoint::loopback(parts_.profile.mixed_port);
    request.profile = std::make_shared<const std::string>(std::move(*profile));
    // Taken only once the profile is accepted. `run_stop` takes a later generation, and a connect
    // superseded that way is answered Busy.
    request.generation = engine_->next_generation();
    request.mode = ConnectionMode::Tun;

    const auto started = std::chrono::steady_clock::now();
    auto connected = engine_->connect(request);
    if (connected) return {};

    log_start_failure(parts_.runtime_profile_path, connected.error(), std::chrono::steady_clock::now() - started);
    // The error alone does not tell whether TUN is up, so the state is asked again, and the
    // profile file stays while TUN is active.
    if (state() != ServiceState::TunActive) remove_runtime_profile();
    return std::unexpected(error_code_for(connected.error()));
}

std::expected<void, ErrorCode> CoreBackend::run_stop() {
    // Supersedes a connect still waiting for the engine.
    engine_->next_generation();
    // Held until the function returns, so the profile is removed before the engine is released.
    // When the stop fails, the file is left in place.
    auto guard = engine_->lock_engine();
    auto stopped = engine_->stop(guard);
    if (!stopped) return std::unexpected(error_code_for(stopped.error()));
    remove_runtime_profile();
    return {};
}

std::expected<void, ErrorCode> CoreBackend::stop() { return run_stop(); }

std::expected<void, ErrorCode> CoreBackend::recover() { return run_stop(); }

bool CoreBackend::tun_active() { return connected_in_tun(engine_->snapshot()); }

std::optional<std::uint16_t> CoreBackend::endpoint() {
    if (!tun_active()) return std::nullopt;
    return parts_.profile.mixed_port;
}

std::expected<std::uint64_t, ErrorCode> CoreBackend::self_update() {
    if (!parts_.self_update) return std::unexpected(ErrorCode::Internal);
    auto serial = parts_.self_update(parts_.update_target);
    if (!serial) {
        // Only an I/O failure is Internal; every other refusal by the updater reaches the client
        // as UpdateRejected.
        return std::unexpected(serial.error() == SelfUpdateFailure::Io ? ErrorCode::Internal
                                                                         : ErrorCode::UpdateRejected);
    }
    // Set before the shared flag, so starts are already refused when the stop monitor is told to
    // end the server. Neither is reset here.
    updated_ = true;
    if (parts_.updated_flag) parts_.updated_flag->store(true);
    return *serial;
}

void CoreBackend::remove_runtime_profile() const {
    // A file that is already missing is no error, and one that cannot be deleted does not turn a
    // stop into a failure.
    std::error_code ignored;
    std::filesystem::remove(parts_.runtime_profile_path, ignored);
}

}  // namespace corvent::helper
