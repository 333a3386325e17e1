/*
 * Carries out the desktop side of a connection: the core process, the TUN steps and the system
 * proxy. When a helper is linked, its shared flag is read at each TUN step and core start to
 * decide whether the helper or this process is in charge. The choice made in start_core() is
 * remembered under the core mutex, so stop_core() and core_running() address the same side even if
 * the flag has changed since. Without a TUN object the TUN steps succeed and do nothing, whereas
 * without a system proxy its steps are refused.
 */
#include "corvent/client_runtime/desktop_platform.hpp"

#include "corvent/runtime/local_core.hpp"

namespace corvent::client_runtime {
namespace {

using runtime::EndpointStatus;
using runtime::EventKind;
using runtime::ProxyFailure;
using runtime::TunFailure;

ProxyFailure isolated_refusal(std::string_view text) {
    return ProxyFailure(std::string(text), EndpointStatus::Inactive, EventKind::ProxyApplyRolledBack);
}

// A failed verify or restore leaves it open whether Windows still points at
// the core.
ProxyFailure unknown_state(const winproxy::SystemProxyError& error) {
    return ProxyFailure(error.display(), EndpointStatus::Unknown, EventKind::ProxyRestoreRequired);
}

runtime::ProxyRestoreOutcome engine_outcome(winproxy::RestoreOutcome outcome) {
    switch (outcome) {
        case winproxy::RestoreOutcome::NothingToRestore: return runtime::ProxyRestoreOutcome::NothingToRestore;
        case winproxy::RestoreOutcome::Restored: return runtime::ProxyRestoreOutcome::Restored;
        case winproxy::RestoreOutcome::ExternalPreserved: return runtime::ProxyRestoreOutcome::ExternalPreserved;
    }
    // Reached only for a value that none of the cases names; leaving out a default label lets a
    // compiler warn when an enumerator is added.
    return runtime::ProxyRestoreOutcome::Restored;
}

}  // namespace

// core_ is built from *launcher_, so launcher_ must be declared before core_ in the class: members
// are initialised in declaration order, whatever the order of this list.
DesktopPlatform::DesktopPlatform(LocalCoreSettings core, std::shared_ptr<winproxy::SystemProxy> system_proxy,
                                 std::shared_ptr<TunOperations> tun, std::optional<HelperLink> helper)
    : launcher_(std::move(core.launcher)),
      core_(std::move(core.spec), std::move(core.controller_secret), core.readiness_timeout, core.mixed_port,
            core.controller_port, *launcher_),
      system_proxy_(std::move(system_proxy)),
      tun_(std::move(tun)),
      helper_(std::move(helper)) {}

// The flag is loaded on each call, so the answer may differ between two TUN steps. A false result
// also implies that helper_ holds a value, which tun_restore() relies on.
bool DesktopPlatform::tun_is_local() const { return !helper_ || !helper_->helper_owns_connection->load(); }

std::expected<void, TunFailure> DesktopPlatform::tun_prepare() {
    // When the helper owns the connection, success here means only that this process has nothing
    // to do.
    if (!tun_ || !tun_is_local()) return {};
    return tun_->prepare();
}

std::expected<void, TunFailure> DesktopPlatform::tun_preflight() {
    if (!tun_ || !tun_is_local()) return {};
    return tun_->preflight();
}

std::expected<void, TunFailure> DesktopPlatform::tun_verify() {
    if (!tun_ || !tun_is_local()) return {};
    return tun_->verify();
}

std::expected<void, TunFailure> DesktopPlatform::tun_restore() {
    if (!tun_) return {};
    if (tun_is_local()) return tun_->restore();
    // Unlike the other TUN steps, restoring still has work to do when the helper owns the
    // connection: the helper is asked to recover, and a refusal is reported as RestoreRequired.
    if (auto recovered = helper_->client->recover(); !recovered) {
        return std::unexpected(TunFailure{runtime::TunFailureKind::RestoreRequired, recovered.error(), true});
    }
    return {};
}

std::expected<void, std::string> DesktopPlatform::start_core(const std::string& profile) {
    std::lock_guard lock(core_mutex_);
    if (helper_ && helper_->helper_owns_connection->load()) {
        // Set before the start is attempted, so that after a failed start stop_core() still turns
        // to the helper.
        core_started_through_helper_ = true;
        return helper_->client->start_tun(profile, *helper_->helper_mixed_port);
    }
    core_started_through_helper_ = false;
    return runtime::start_mihomo(core_, profile);
}

std::expected<void, std::string> DesktopPlatform::stop_core() {
    std::lock_guard lock(core_mutex_);
    if (helper_ && core_started_through_helper_) {
        // The mark is cleared only once the helper has stopped the core; after a failure it stays
        // set, and another stop_core() goes to the helper again.
        if (auto stopped = helper_->client->stop(*helper_->helper_mixed_port); !stopped) return stopped;
        core_started_through_helper_ = false;
        return {};
    }
    return runtime::stop_mihomo(core_);
}

bool DesktopPlatform::core_running() {
    std::lock_guard lock(core_mutex_);
    // For a core started through the helper there is no local process to look at, so the helper's
    // TUN state is the answer.
    if (helper_ && core_started_through_helper_) return helper_->client->tun_active();
    return core_.is_running();
}

std::expected<void, ProxyFailure> DesktopPlatform::apply_system_proxy(const winproxy::ProxyEndpoint& endpoint) {
    if (!system_proxy_) return std::unexpected(isolated_refusal(kIsolatedApplyRefused));
    // Whether the endpoint was already in force does not matter here.
    auto applied = system_proxy_->apply(endpoint);
    if (!applied) return std::unexpected(ProxyFailure::from_system_proxy_error(applied.error()));
    return {};
}

std::expected<bool, ProxyFailure> DesktopPlatform::verify_system_proxy() {
    if (!system_proxy_) return std::unexpected(isolated_refusal(kIsolatedVerifyRefused));
    auto verified = system_proxy_->verify();
    if (!verified) return std::unexpected(unknown_state(verified.error()));
    // A false value is passed on as an answer, distinct from the error above, where the check
    // itself failed.
    return *verified;
}

std::expected<runtime::ProxyRestoreOutcome, ProxyFailure> DesktopPlatform::restore_system_proxy() {
    if (!system_proxy_) return std::unexpected(isolated_refusal(kIsolatedRestoreRefused));
    auto restored = system_proxy_->restore();
    if (!restored) return std::unexpected(unknown_state(restored.error()));
    return engine_outcome(*restored);
}

}  // namespace corvent::client_runtime
