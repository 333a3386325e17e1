#pragma once
// Installing, reinstalling and removing the service: the brand's protected
// folder with the executable, the verified core payload, its signed
// descriptor and "helper.json", and the service registration. Every failure
// after the first change undoes exactly the changes made.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "corvent/base/os_error.hpp"
#include "corvent/helper/helper_config.hpp"
#include "corvent/helper/identity.hpp"
#include "corvent/helper/install_error.hpp"
#include "corvent/helper/payload_files.hpp"
#include "corvent/helper/service_manager.hpp"
#include "corvent/update/signed_payload.hpp"

namespace corvent::helper {

inline constexpr std::string_view kServiceExecutable = "ferrydock.exe";
inline constexpr std::string_view kConfigFile = "helper.json";
// How often and how long a removal waits for the running service to stop.
inline constexpr std::chrono::milliseconds kStopPollInterval{200};
inline constexpr int kStopPolls = 75;  // 15 s

// What the operations change and read: the service manager, the files (the
// brand folder's changes and the reads of the sources and their digests), and
// the pause between status polls.
struct InstallMachine {
    ServiceManager& services;
    PayloadFiles& files;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// What an installation puts in place.
struct InstallRequest {
    const HelperIdentity& identity;
    const HelperConfig& config;
    std::filesystem::path running_executable;  // beside it, its "bundle.sig.json"
    std::filesystem::path core_dir;            // the core payload with its "manifest.json"
    std::span<const update::TrustedKey> trusted_keys;
};

// The service's DACL: LocalSystem may query, start, stop and read; the
// Administrators also change, delete and take it; the user only queries,
// starts, stops and reads.
std::string service_dacl(std::string_view user_sid);
// The registration of the identity's service running `executable`.
ServiceSettings service_settings(const HelperIdentity& identity, const std::filesystem::path& executable);

// Requires the rights to create services, no service and no brand folder, a
// core payload that matches its manifest and a signed descriptor beside the
// running executable that vouches for both the executable and that manifest.
// Then creates the folders, copies the executable and the payload, checks
// the copies against the descriptor and writes it beside them, writes
// "helper.json", registers the service and grants the user access. The
// service is not started.
std::expected<void, InstallError> install_service(InstallMachine& machine, const InstallRequest& request);

// Checks the new payload first; keeps the installed service's registration
// and brand folder aside, installs anew, and puts the old installation back
// when that fails.
std::expected<void, InstallError> reinstall_service(InstallMachine& machine, const InstallRequest& request);

// Stops (at most `kStopPolls` polls) and deletes the service, then deletes the
// brand folder without following any link in it. Nothing installed is success.
std::expected<void, InstallError> uninstall_service(InstallMachine& machine, const HelperIdentity& identity);

// Sets the service's DACL of `service_dacl(user_sid)`.
std::expected<void, OsError> grant_service_access(ServiceManager& services, std::string_view service_name,
                                                  std::string_view user_sid);

}  // namespace corvent::helper
