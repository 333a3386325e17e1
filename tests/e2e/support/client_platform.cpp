/*
 * Carries out the connection engine's platform calls on a core process it holds itself and on a
 * system proxy it only refers to, and turns the error and outcome types of both into the engine's
 * own. Starting, stopping and polling the core share one mutex, so a poll waits until a start or
 * stop has finished. The last process id has its own mutex, so a test can read it while a core
 * call is still running.
 */
#include "client_platform.hpp"

#include "corvent/runtime/local_core.hpp"

namespace corvent::e2e {

namespace {

// A failed verify or restore leaves it open whether Windows still points at
// the core.
runtime::ProxyFailure unknown_state(const winproxy::SystemProxyError& error) {
    return {error.display(), runtime::EndpointStatus::Unknown, runtime::EventKind::ProxyRestoreRequired};
}

runtime::ProxyRestoreOutcome engine_outcome(winproxy::RestoreOutcome outcome) {
    switch (outcome) {
        case winproxy::RestoreOutcome::NothingToRestore: return runtime::ProxyRestoreOutcome::NothingToRestore;
        case winproxy::RestoreOutcome::Restored: return runtime::ProxyRestoreOutcome::Restored;
        case winproxy::RestoreOutcome::ExternalPreserved: return runtime::ProxyRestoreOutcome::ExternalPreserved;
    }
    // Reached only by a value outside the three cases, since each of them returns.
    return runtime::ProxyRestoreOutcome::Restored;
}

}  // namespace

ClientPlatform::ClientPlatform(CoreSettings core, winproxy::SystemProxy& system_proxy)
    : core_(std::move(core.spec), std::move(core.controller_secret), core.readiness_timeout, core.mixed_port,
            core.controller_port),
      system_proxy_(system_proxy) {}

std::expected<void, std::string> ClientPlatform::start_core(const std::string& profile) {
    std::lock_guard lock(core_mutex_);
    auto launched = core_.launch(profile);
    if (!launched) return std::unexpected(launched.error().display());
    // Taken while the core mutex is still held. The reader of the id takes this mutex alone, so
    // the two are never locked in the opposite order.
    std::lock_guard pid_lock(pid_mutex_);
    // A failed launch has returned by now and keeps the earlier id. Stopping does not clear it
    // either, so a test can still watch the process after a disconnect.
    last_core_pid_ = *launched;
    return {};
}

std::expected<void, std::string> ClientPlatform::stop_core() {
    std::lock_guard lock(core_mutex_);
    return runtime::stop_mihomo(core_);
}

bool ClientPlatform::core_running() {
    std::lock_guard lock(core_mutex_);
    return core_.is_running();
}

std::expected<void, runtime::ProxyFailure> ClientPlatform::apply_system_proxy(const winproxy::ProxyEndpoint& endpoint) {
    // Whether the endpoint was already in force does not matter to the client.
    auto applied = system_proxy_.apply(endpoint);
    if (!applied) return std::unexpected(runtime::ProxyFailure::from_system_proxy_error(applied.error()));
    return {};
}

std::expected<bool, runtime::ProxyFailure> ClientPlatform::verify_system_proxy() {
    auto verified = system_proxy_.verify();
    if (!verified) return std::unexpected(unknown_state(verified.error()));
    // False is an answer, not a failure; the error branch is for a check that could not be made.
    return *verified;
}

std::expected<runtime::ProxyRestoreOutcome, runtime::ProxyFailure> ClientPlatform::restore_system_proxy() {
    auto restored = system_proxy_.restore();
    if (!restored) return std::unexpected(unknown_state(restored.error()));
    return engine_outcome(*restored);
}

std::optional<std::uint32_t> ClientPlatform::last_core_pid() const {
    std::lock_guard lock(pid_mutex_);
    return last_core_pid_;
}

}  // namespace corvent::e2e
