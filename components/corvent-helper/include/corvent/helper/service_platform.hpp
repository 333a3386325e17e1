#pragma once
// The engine's platform in the service: the core as a child in a kill-on-close
// job, the TUN session of the service, and no system proxy at all.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "corvent/mihomo/core_process.hpp"
#include "corvent/runtime/runtime_platform.hpp"
#include "corvent/tun/tun_session.hpp"

namespace corvent::helper {

// The service never touches the user's system proxy.
inline constexpr std::string_view kSystemProxyRefused = "the helper never edits the system proxy";

class ServicePlatform final : public runtime::RuntimePlatform {
public:
    // `launcher` (inside `core`) must outlive the platform.
    ServicePlatform(std::unique_ptr<mihomo::CoreProcess> core, std::unique_ptr<tun::TunSession> tun);

    std::expected<void, runtime::TunFailure> tun_prepare() override;
    std::expected<void, std::string> start_core(const std::string& profile) override;
    std::expected<void, runtime::TunFailure> tun_preflight() override;
    // Refused without touching anything.
    std::expected<void, runtime::ProxyFailure> apply_system_proxy(const winproxy::ProxyEndpoint& endpoint) override;
    bool core_running() override;
    // One readiness probe of the controller ("GET /version" with the secret).
    bool probe_core() override;
    // Nothing of the user's is owned: false, and restored.
    std::expected<bool, runtime::ProxyFailure> verify_system_proxy() override;
    std::expected<runtime::ProxyRestoreOutcome, runtime::ProxyFailure> restore_system_proxy() override;
    std::expected<void, runtime::TunFailure> tun_verify() override;
    std::expected<void, std::string> stop_core() override;
    std::expected<void, runtime::TunFailure> tun_restore() override;

private:
    std::mutex core_mutex_;  // one core operation at a time
    std::unique_ptr<mihomo::CoreProcess> core_;
    std::unique_ptr<tun::TunSession> tun_;
};

}  // namespace corvent::helper
