#pragma once
// The engine's platform as the desktop client builds it when no helper
// service is involved: the core runs as this process's child in a
// kill-on-close job, the system proxy is the current user's, and probes always
// answer (a dead core, a changed system proxy or a changed TUN session is what
// ends a connection). TUN is left out: these connections never use it.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "corvent/mihomo/core_launch_spec.hpp"
#include "corvent/mihomo/core_process.hpp"
#include "corvent/runtime/runtime_platform.hpp"
#include "corvent/winproxy/system_proxy.hpp"

namespace corvent::e2e {

struct CoreSettings {
    mihomo::CoreLaunchSpec spec;
    std::string controller_secret;
    std::chrono::milliseconds readiness_timeout{10000};
    std::uint16_t mixed_port = 0;
    std::uint16_t controller_port = 0;
};

class ClientPlatform final : public runtime::RuntimePlatform {
public:
    // `system_proxy` must outlive the platform.
    ClientPlatform(CoreSettings core, winproxy::SystemProxy& system_proxy);

    std::expected<void, runtime::TunFailure> tun_prepare() override { return {}; }
    std::expected<void, std::string> start_core(const std::string& profile) override;
    std::expected<void, runtime::TunFailure> tun_preflight() override { return {}; }
    std::expected<void, runtime::ProxyFailure> apply_system_proxy(const winproxy::ProxyEndpoint& endpoint) override;
    bool core_running() override;
    bool probe_core() override { return true; }
    std::expected<bool, runtime::ProxyFailure> verify_system_proxy() override;
    std::expected<runtime::ProxyRestoreOutcome, runtime::ProxyFailure> restore_system_proxy() override;
    std::expected<void, runtime::TunFailure> tun_verify() override { return {}; }
    std::expected<void, std::string> stop_core() override;
    std::expected<void, runtime::TunFailure> tun_restore() override { return {}; }

    // The process id of the core the last successful start launched, so a
    // test can watch that very process.
    std::optional<std::uint32_t> last_core_pid() const;

private:
    std::mutex core_mutex_;  // the core needs one caller at a time
    mihomo::CoreProcess core_;
    winproxy::SystemProxy& system_proxy_;
    mutable std::mutex pid_mutex_;
    std::optional<std::uint32_t> last_core_pid_;
};

}  // namespace corvent::e2e
