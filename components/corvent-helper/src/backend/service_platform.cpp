/*
 * Lets the service drive the core process and the TUN session by handing each call on, while the
 * system proxy is out of its reach. Starting, stopping and asking after the core take one mutex,
 * so these three never overlap. The TUN calls take no lock here.
 */
#include "corvent/helper/service_platform.hpp"

#include "corvent/mihomo/core_readiness.hpp"
#include "corvent/runtime/local_core.hpp"

namespace corvent::helper {

using runtime::ProxyFailure;
using runtime::TunFailure;

ServicePlatform::ServicePlatform(std::unique_ptr<mihomo::CoreProcess> core, std::unique_ptr<tun::TunSession> tun)
    : core_(std::move(core)), tun_(std::move(tun)) {}

std::expected<void, TunFailure> ServicePlatform::tun_prepare() { return tun_->prepare(); }

std::expected<void, TunFailure> ServicePlatform::tun_preflight() { return tun_->preflight(); }

std::expected<void, TunFailure> ServicePlatform::tun_verify() { return tun_->verify(); }

std::expected<void, TunFailure> ServicePlatform::tun_restore() { return tun_->restore(); }

std::expected<void, std::string> ServicePlatform::start_core(const std::string& profile) {
    std::lock_guard lock(core_mutex_);
    return runtime::start_mihomo(*core_, profile);
}

std::expected<void, std::string> ServicePlatform::stop_core() {
    std::lock_guard lock(core_mutex_);
    return runtime::stop_mihomo(*core_);
}

bool ServicePlatform::core_running() {
    std::lock_guard lock(core_mutex_);
    return core_->is_running();
}

// Does not take core_mutex_, so a slow probe holds up neither a start nor a stop, and may run
// during either.
bool ServicePlatform::probe_core() {
    return mihomo::core_ports_ready(core_->mixed_port(), core_->controller_port(), core_->controller_secret());
}

// Refuses whatever the endpoint is, and reports the proxy as inactive because nothing was set.
std::expected<void, ProxyFailure> ServicePlatform::apply_system_proxy(const winproxy::ProxyEndpoint&) {
    return std::unexpected(ProxyFailure(std::string(kSystemProxyRefused), runtime::EndpointStatus::Inactive));
}

std::expected<bool, ProxyFailure> ServicePlatform::verify_system_proxy() { return false; }

// Nothing is ever applied here, so there is nothing to put back and restoring succeeds at once.
std::expected<runtime::ProxyRestoreOutcome, ProxyFailure> ServicePlatform::restore_system_proxy() {
    return runtime::ProxyRestoreOutcome::Restored;
}

}  // namespace corvent::helper
