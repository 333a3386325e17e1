/*
 * Turns an installed data folder into a ready back end: leftovers go first, the payload is
 * verified, the run folder is filled, ports and a secret are chosen, and the core launcher and TUN
 * session are built and handed to `build`. A failing step ends the preparation with its own
 * PrepareError. Journal recovery is the exception: its failure travels on as text and becomes the
 * engine's initial recovery. One ProfileSettings serves both the launcher and the back end, so the
 * ports and secret the launcher is given match those later written into the profile.
 */
#include <array>

#include "corvent/base/utf.hpp"
#include "corvent/helper/core_backend.hpp"
#include "corvent/helper/payload_check.hpp"
#include "corvent/helper/service_platform.hpp"

namespace corvent::helper {
namespace {

constexpr std::array<std::string_view, 3> kGeodataFiles = {"GEOIP.metadb", "GEOSITE.dat", "ASN.mmdb"};
constexpr std::string_view kRunDir = "run";
constexpr std::string_view kJournalFile = "tun-journal.json";
constexpr std::string_view kSafePathsVariable = "SAFE_PATHS";

// What an interrupted self-update left: the previous executable and the staging folder.
void clean_data_dir(DataDirFiles& files, const std::filesystem::path& data_dir) {
    files.remove_all(data_dir / "ferrydock.exe.old");
    files.remove_all(data_dir / "staging");
}

// Stops at the first failure and leaves in place what was already created or copied; the next
// preparation simply goes over it again.
std::expected<void, PrepareError> lay_out_run_dir(DataDirFiles& files, const std::filesystem::path& data_dir) {
    const auto run_dir = data_dir / kRunDir;
    // An existing run folder is kept, not rebuilt, because it may hold the TUN journal of an
    // earlier session, which `reconciled_session` still has to read.
    if (!files.exists(run_dir)) {
        if (auto created = files.create_private_dir(run_dir); !created) {
            return std::unexpected(PrepareError::run_dir(created.error()));
        }
    }
    for (const auto name : kGeodataFiles) {
        if (auto copied = files.copy_file(data_dir / name, run_dir / name); !copied) {
            return std::unexpected(PrepareError::geodata(std::string(name), copied.error()));
        }
    }
    return {};
}

// Each pick is independent, so the second may repeat the first. With picks 50001, 50001, 50002 the
// mixed port is 50001 and the controller port 50002. A failing pick also ends the loop and is
// reported after it.
std::expected<ProfileSettings, PrepareError> choose_settings(const PortPicker& pick_port) {
    auto mixed = pick_port();
    if (!mixed) return std::unexpected(PrepareError::port(mixed.error()));
    auto controller = pick_port();
    while (controller && *controller == *mixed) controller = pick_port();
    if (!controller) return std::unexpected(PrepareError::port(controller.error()));
    return ProfileSettings{new_controller_secret(), *mixed, *controller};
}

std::unique_ptr<mihomo::CoreProcess> core_launcher(const std::filesystem::path& data_dir,
                                                   const ProfileSettings& settings, const BackendSeams& seams) {
    const auto run_dir = data_dir / kRunDir;
    mihomo::CoreLaunchSpec spec(data_dir / "mihomo.exe", run_dir);
    spec.environment.push_back({std::string(kSafePathsVariable), utf::path_to_utf8(run_dir)});
    return std::make_unique<mihomo::CoreProcess>(std::move(spec), settings.controller_secret,
                                                 seams.timings.core_readiness, settings.mixed_port,
                                                 settings.controller_port, seams.launcher);
}

// The session on the run folder's journal, and what an earlier session left
// needing recovery.
std::pair<std::unique_ptr<tun::TunSession>, std::optional<std::string>> reconciled_session(
    const std::filesystem::path& data_dir, const BackendSeams& seams) {
    auto session = std::make_unique<tun::TunSession>(data_dir / kRunDir / kJournalFile, seams.tun,
                                                     tun::TunTimeouts{seams.timings.tun_ready, seams.timings.tun_restore});
    std::optional<std::string> recovery;
    // A failed reconcile does not stop the preparation: the session is returned with the message,
    // so the service can still come up and be asked to recover. An empty `recovery` means the
    // reconcile succeeded.
    if (auto reconciled = session->reconcile(); !reconciled) recovery = reconciled.error().message;
    return {std::move(session), std::move(recovery)};
}

}  // namespace

std::expected<std::unique_ptr<CoreBackend>, PrepareError> CoreBackend::prepare(const HelperIdentity& identity,
                                                                               const std::filesystem::path& client_exe,
                                                                               const BackendSeams& seams) {
    const auto& data_dir = identity.install_dir;
    clean_data_dir(seams.files, data_dir);
    // Nothing from the data folder is copied into the run folder or set up for launch until this
    // check has passed.
    if (!verify_installed_payload(seams.payload_files, data_dir)) {
        return std::unexpected(PrepareError::payload_unverified());
    }
    if (auto laid_out = lay_out_run_dir(seams.files, data_dir); !laid_out) return std::unexpected(laid_out.error());
    auto settings = choose_settings(seams.pick_port);
    if (!settings) return std::unexpected(settings.error());

    // Must come before `*settings` is moved into the parts below, because the launcher takes its
    // secret and ports from it.
    auto core = core_launcher(data_dir, *settings, seams);
    auto [session, recovery] = reconciled_session(data_dir, seams);

    CoreBackendParts parts;
    parts.platform = std::make_shared<ServicePlatform>(std::move(core), std::move(session));
    parts.initial_recovery = std::move(recovery);
    parts.profile = std::move(*settings);
    parts.runtime_profile_path = data_dir / kRunDir / "config.yaml";
    parts.controller_timeout = seams.timings.controller_request;
    parts.update_target = SelfUpdateTarget{data_dir, client_exe, identity.brand};
    parts.self_update = seams.self_update;
    // Only the address is kept, so the flag has to outlive the back end.
    parts.updated_flag = &seams.updated_flag;
    return build(std::move(parts));
}

}  // namespace corvent::helper
