#pragma once
// What the desktop client does around the engine for a connection in
// system_proxy or local_proxy mode: its core settings (the core executable in
// the core folder, a work folder, two loopback ports, a fresh controller
// secret), the runtime profile rendered for the mode, a new request
// generation per connect, and the engine's own disconnect.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "client_platform.hpp"
#include "corvent/runtime/connection_runtime.hpp"
#include "corvent/winproxy/system_proxy.hpp"

namespace corvent::e2e {

struct ClientOptions {
    std::filesystem::path core_executable;
    std::filesystem::path work_dir;
    // The client waits 10 s; a busy test machine may need longer.
    std::chrono::milliseconds readiness_timeout{10000};
};

class TestClient {
public:
    TestClient(ClientOptions options, winproxy::SystemProxy& system_proxy);

    // The committed profile rendered for `mode` and connected; the event the
    // engine published, or why the connect failed.
    std::expected<runtime::RuntimeEvent, std::string> connect(runtime::ConnectionMode mode,
                                                              std::string_view committed_profile,
                                                              const std::string& profile_label = "e2e");
    std::expected<void, std::string> disconnect();

    runtime::ConnectionRuntime& engine() { return *engine_; }
    const std::shared_ptr<runtime::ConnectionRuntime>& engine_handle() const { return engine_; }
    ClientPlatform& platform() { return *platform_; }

    std::uint16_t mixed_port() const { return mixed_port_; }
    std::uint16_t controller_port() const { return controller_port_; }
    const std::string& controller_secret() const { return controller_secret_; }
    // The core's work folder (profile and "runtime.log").
    const std::filesystem::path& work_dir() const { return work_dir_; }

private:
    std::filesystem::path work_dir_;
    std::uint16_t mixed_port_;
    std::uint16_t controller_port_;
    std::string controller_secret_;
    std::shared_ptr<ClientPlatform> platform_;
    std::shared_ptr<runtime::ConnectionRuntime> engine_;
};

}  // namespace corvent::e2e
