#pragma once
// The page's commands for the helper service: its status, installing and
// removing it with one elevation prompt, and asking a running service to
// update itself from the client's copy; and the quick readiness check of
// connect.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/base/json.hpp"
#include "corvent/client_runtime/elevated_start.hpp"
#include "corvent/client_runtime/helper_control.hpp"
#include "corvent/helper/payload_files.hpp"
#include "corvent/update/signed_payload.hpp"

namespace corvent::client_runtime {

class RuntimeAppState;

enum class HelperAvailability { Unsupported, NotInstalled, Ready, Incompatible, Unavailable };

// "unsupported", "not_installed", "ready", "incompatible", "unavailable".
std::string_view availability_word(HelperAvailability availability);

// {"availability", "inUse", "updatable"}
struct HelperStatus {
    HelperAvailability availability = HelperAvailability::Unsupported;
    bool in_use = false;
    bool updatable = false;

    json::Json to_json() const;
    friend bool operator==(const HelperStatus&, const HelperStatus&) = default;
};

// What the commands tell the user, all in one table.
enum class HelperText {
    Unsupported,          // no helper link
    DisconnectFirst,      // install or remove while TUN runs through the service
    TunInUse,             // self-update while TUN runs through the service
    UnknownUser,
    ClientNotFound,
    InstallerCrashed,     // the elevated run itself went wrong
    ShippedHelperMissing, // the client's copy is missing or failed its check
    Declined,
    InstallerNotStarted,
    InstallerNotAwaitable,
    UpdateIncomplete,
    ServiceUnreachable,
    ServiceBusy,
    UpdateRejected,
    NeedsAdminUpdate,     // the page offers the elevated reinstall instead
};
std::string helper_text(HelperText text);
// The installer ended with `code` other than 0.
std::string helper_exit_code_text(std::uint32_t code);

// What the commands need of the machine besides the helper link.
struct HelperCommandSystem {
    ElevatedStarter* starter = nullptr;
    helper::PayloadFiles* files = nullptr;
    // The keys the shipped descriptor must be signed with; outlives the commands.
    std::span<const update::TrustedKey> trusted_keys;
    // The running client's own executable; none when the system cannot tell.
    std::function<std::optional<std::filesystem::path>()> client_executable;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// The connection state as the commands see it.
struct HelperCommandContext {
    std::optional<HelperLink> link;
    std::function<bool()> helper_in_use;
    HelperCommandSystem system;
};
HelperCommandContext helper_command_context(const RuntimeAppState& state, HelperCommandSystem system);

// The body of `helper_status`, and the end of the other three commands.
HelperStatus compute_helper_status(const HelperCommandContext& context);
// Without contacting a stopped service nobody holds a connection to:
// "ready"; otherwise a "status" request decides. Blocking.
HelperAvailability probe_helper_status(HelperControl& helper);
// A "status" request got any reply. Blocking.
bool ping_helper(HelperControl& helper);

// "reinstall" with the brand, the user, the client executable and the core folder.
std::vector<std::string> helper_install_arguments(std::string_view brand, std::string_view user_sid,
                                                  const std::filesystem::path& core_dir,
                                                  const std::filesystem::path& client_exe);
// Runs the client's copy of the service elevated, hidden, and waits for it
// without a time limit: only after the copy passed its check (the descriptor
// beside it signed by a trusted key for `brand`, its digest that of the bytes
// read through a handle that keeps it from being written, renamed or
// deleted), which is held until the shell has started it. The exit code (1
// when it cannot be read), or a user text. Blocking.
std::expected<std::uint32_t, std::string> run_elevated_helper(const HelperCommandSystem& system,
                                                              const std::filesystem::path& helper_exe,
                                                              std::string_view brand,
                                                              const std::vector<std::string>& arguments);
// The link's copy run elevated with `arguments` while nothing of the client
// holds a pipe connection; success for exit code 0.
std::expected<void, std::string> run_helper_command(const HelperCommandContext& context,
                                                    const std::vector<std::string>& arguments);
// "selfUpdate", the pools emptied whatever came back; after "updated" waits
// up to 50 × 100 ms for the service to stop. Blocking.
std::expected<helper::Response, helper::HelperClientError> request_helper_self_update(
    HelperControl& helper, const std::function<void(std::chrono::milliseconds)>& sleep);

// The commands; each returns the fresh status on success.
std::expected<HelperStatus, std::string> helper_status(const HelperCommandContext& context);
std::expected<HelperStatus, std::string> helper_install(const HelperCommandContext& context);
std::expected<HelperStatus, std::string> helper_uninstall(const HelperCommandContext& context);
std::expected<HelperStatus, std::string> helper_self_update(const HelperCommandContext& context);

}  // namespace corvent::client_runtime
