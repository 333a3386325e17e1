#pragma once
// The engine's platform in the desktop client: the core as a child process or
// in the helper service, the current user's system proxy (refused in isolated
// validation), and the TUN session of this process or of the helper.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "corvent/base/process_launcher.hpp"
#include "corvent/client_runtime/helper_control.hpp"
#include "corvent/client_runtime/tun_operations.hpp"
#include "corvent/mihomo/core_launch_spec.hpp"
#include "corvent/mihomo/core_process.hpp"
#include "corvent/runtime/runtime_platform.hpp"
#include "corvent/winproxy/system_proxy.hpp"

namespace corvent::client_runtime {

// The refusals of isolated validation.
inline constexpr std::string_view kIsolatedApplyRefused = "OS proxy writes are forbidden in isolated validation";
inline constexpr std::string_view kIsolatedVerifyRefused = "isolated validation does not own the OS proxy";
inline constexpr std::string_view kIsolatedRestoreRefused = "OS proxy recovery is forbidden in isolated validation";

// The client's own core.
struct LocalCoreSettings {
    mihomo::CoreLaunchSpec spec;
    std::string controller_secret;
    std::chrono::milliseconds readiness_timeout{10000};
    std::uint16_t mixed_port = 0;
    std::uint16_t controller_port = 0;
    std::shared_ptr<process::ProcessLauncher> launcher;
};

class DesktopPlatform final : public runtime::RuntimePlatform {
public:
    // No `system_proxy`: isolated validation, every system-proxy operation is
    // refused. No `tun`: isolated validation, TUN operations do nothing. No
    // `helper`: everything runs in this process.
    DesktopPlatform(LocalCoreSettings core, std::shared_ptr<winproxy::SystemProxy> system_proxy,
                    std::shared_ptr<TunOperations> tun, std::optional<HelperLink> helper);

    std::expected<void, runtime::TunFailure> tun_prepare() override;
    std::expected<void, std::string> start_core(const std::string& profile) override;
    std::expected<void, runtime::TunFailure> tun_preflight() override;
    std::expected<void, runtime::ProxyFailure> apply_system_proxy(const winproxy::ProxyEndpoint& endpoint) override;
    bool core_running() override;
    bool probe_core() override { return true; }
    std::expected<bool, runtime::ProxyFailure> verify_system_proxy() override;
    std::expected<runtime::ProxyRestoreOutcome, runtime::ProxyFailure> restore_system_proxy() override;
    std::expected<void, runtime::TunFailure> tun_verify() override;
    std::expected<void, std::string> stop_core() override;
    std::expected<void, runtime::TunFailure> tun_restore() override;

    // Whether the core now running was started by the helper service.
    bool core_started_through_helper() const { return core_started_through_helper_.load(); }

private:
    // The TUN session of this process handles the TUN step.
    bool tun_is_local() const;

    std::shared_ptr<process::ProcessLauncher> launcher_;  // outlives core_
    std::mutex core_mutex_;  // one core operation at a time
    mihomo::CoreProcess core_;
    std::shared_ptr<winproxy::SystemProxy> system_proxy_;
    std::shared_ptr<TunOperations> tun_;
    std::optional<HelperLink> helper_;
    std::atomic<bool> core_started_through_helper_{false};
};

}  // namespace corvent::client_runtime
