/*
 * Runs the connection engine over the test platform, the way a client would. The constructor picks
 * the ports and the controller secret once and gives them to the platform; each connect writes the
 * same values into the profile, so the core listens where the platform looks for it. Connecting
 * again therefore reuses both ports.
 */
#include "test_client.hpp"

#include "corvent/base/uuid.hpp"
#include "corvent/profile/runtime_profile.hpp"
#include "standin_harness.hpp"

namespace corvent::e2e {

TestClient::TestClient(ClientOptions options, winproxy::SystemProxy& system_proxy)
    : work_dir_(options.work_dir), controller_secret_(uuid::new_v4()) {
    mixed_port_ = standin::testing::free_loopback_port();
    // Nothing holds the first port yet, so the same number may be offered again; it is drawn anew
    // until the two differ.
    do {
        controller_port_ = standin::testing::free_loopback_port();
    } while (controller_port_ == mixed_port_);
    CoreSettings core{mihomo::CoreLaunchSpec(options.core_executable, options.work_dir), controller_secret_,
                      options.readiness_timeout, mixed_port_, controller_port_};
    platform_ = std::make_shared<ClientPlatform>(std::move(core), system_proxy);
    engine_ = runtime::ConnectionRuntime::create(platform_);
}

std::expected<runtime::RuntimeEvent, std::string> TestClient::connect(runtime::ConnectionMode mode,
                                                                      std::string_view committed_profile,
                                                                      const std::string& profile_label) {
    // The profile is rewritten before the engine is called, so an invalid one fails here without
    // starting a core.
    auto rendered = profile::rewrite_runtime_profile(
        {controller_secret_, mixed_port_, controller_port_, mode}, committed_profile);
    if (!rendered) return std::unexpected("invalid Mihomo profile: " + rendered.error().message);

    runtime::ConnectionRequest request;
    request.profile_label = profile_label;
    request.endpoint = winproxy::ProxyEndpoint::loopback(mixed_port_);
    request.profile = std::make_shared<const std::string>(std::move(*rendered));
    // Drawn from the engine for each connect, so a reconnect does not reuse the number of an
    // earlier request.
    request.generation = engine_->next_generation();
    request.mode = mode;
    if (auto connected = engine_->connect(request); !connected) return std::unexpected(connected.error().display());
    return engine_->snapshot();
}

std::expected<void, std::string> TestClient::disconnect() {
    if (auto stopped = engine_->disconnect(); !stopped) return std::unexpected(stopped.error().display());
    return {};
}

}  // namespace corvent::e2e
