#pragma once
// The service's back end: one connection engine that runs the core in TUN
// mode with the client's profile, rewritten for the service's own ports and
// secret and sanitised, and the handle that relays controller requests to it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "corvent/helper/backend.hpp"
#include "corvent/helper/backend_seams.hpp"
#include "corvent/helper/identity.hpp"
#include "corvent/helper/prepare_error.hpp"
#include "corvent/mihomo/controller_client.hpp"
#include "corvent/runtime/connection_runtime.hpp"

namespace corvent::helper {

class WorkerPool;

// The two loopback ports and the secret every runtime profile gets.
struct ProfileSettings {
    std::string controller_secret;
    std::uint16_t mixed_port = 0;
    std::uint16_t controller_port = 0;
};

// Everything a back end is assembled from.
struct CoreBackendParts {
    std::shared_ptr<runtime::RuntimePlatform> platform;
    // A TUN session an earlier run left needing recovery.
    std::optional<std::string> initial_recovery;
    ProfileSettings profile;
    // "config.yaml" in the run folder; "helper.log" goes beside it.
    std::filesystem::path runtime_profile_path;
    std::chrono::milliseconds controller_timeout{20000};
    SelfUpdateTarget update_target;
    SelfUpdater self_update;
    std::atomic<bool>* updated_flag = nullptr;
};

class CoreBackend final : public Backend {
public:
    // Readies the data folder of `identity` (leftovers of a self-update gone,
    // payload verified, run folder and geodata copies in place), picks the
    // ports and the secret, reconciles an earlier TUN session and builds the
    // engine. No core runs afterwards.
    static std::expected<std::unique_ptr<CoreBackend>, PrepareError> prepare(const HelperIdentity& identity,
                                                                             const std::filesystem::path& client_exe,
                                                                             const BackendSeams& seams);
    // Builds the engine over `parts.platform`; deletes a runtime profile an
    // earlier run left.
    static std::expected<std::unique_ptr<CoreBackend>, PrepareError> build(CoreBackendParts parts);

    ~CoreBackend() override;

    // One supervision pass of the engine, mapped.
    ServiceState state() override;
    std::expected<void, ErrorCode> start_tun(std::string_view profile_yaml) override;
    std::expected<void, ErrorCode> stop() override;
    std::expected<void, ErrorCode> recover() override;
    bool tun_active() override;
    std::optional<std::uint16_t> endpoint() override;
    // After a success every "startTun" answers Busy: the service is about to
    // stop itself to run its new files.
    std::expected<std::uint64_t, ErrorCode> self_update() override;
    std::expected<std::shared_ptr<ControllerHandle>, ErrorCode> controller() override;

    const ProfileSettings& profile_settings() const { return parts_.profile; }
    const std::filesystem::path& runtime_profile_path() const { return parts_.runtime_profile_path; }

    // Deletes the runtime profile; errors ignored.
    void remove_runtime_profile() const;

private:
    struct Passkey {};

public:
    // Through `build` only.
    CoreBackend(Passkey, CoreBackendParts parts, mihomo::ControllerClient client, std::shared_ptr<WorkerPool> pool);

private:
    // Stop and recover: supersede, stop under the engine lock, drop the profile.
    std::expected<void, ErrorCode> run_stop();

    CoreBackendParts parts_;
    mihomo::ControllerClient client_;
    std::shared_ptr<WorkerPool> controller_pool_;
    std::shared_ptr<runtime::ConnectionRuntime> engine_;
    bool updated_ = false;
};

}  // namespace corvent::helper
