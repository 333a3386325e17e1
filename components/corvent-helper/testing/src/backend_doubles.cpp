/*
 * These doubles back the tunnel tests: directory work is done on the real disk, while network
 * captures and process lookups are answered from values held in memory. A copy can be made to fail
 * by destination name, and each directory created is remembered. The system double bundles the
 * network, process and adapter doubles with the real session clock and journal files. The adapter
 * snapshot is a ready-made answer that a scripted network source can return.
 */
#include "corvent/helper/testing/backend_doubles.hpp"

#include "corvent/base/file_tree.hpp"

#include <system_error>

namespace corvent::helper::testing {
namespace {

OsError from_error_code(const std::error_code& error, std::string_view call) {
    return os_error_from_code(static_cast<std::uint32_t>(error.value()), call);
}

}  // namespace

bool DiskDataDirFiles::exists(const std::filesystem::path& path) {
    std::error_code error;
    // The status is taken without following links, so a link whose target is gone still counts as
    // existing. A status that cannot be read counts as absent, since the error is dropped.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

void DiskDataDirFiles::remove_all(const std::filesystem::path& path) {
    (void)corvent::files::remove_tree(path);
}

std::expected<void, OsError> DiskDataDirFiles::create_private_dir(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::create_directory(path, error)) {
        // The library returns false with no error when the directory is already there. Turning
        // that into an error means success here always stands for a newly made directory, and only
        // those are recorded.
        if (!error) error = std::make_error_code(std::errc::file_exists);
        return std::unexpected(from_error_code(error, "create_directory"));
    }
    private_dirs_.push_back(path);
    return {};
}

std::expected<void, OsError> DiskDataDirFiles::copy_file(const std::filesystem::path& from,
                                                         const std::filesystem::path& to) {
    // Only the last path component is compared, so the failure hits that name in whatever folder
    // it is copied to. It comes before the removal, leaving an existing destination untouched.
    if (failing_copy_ && to.filename() == *failing_copy_) {
        return std::unexpected(from_error_code(std::make_error_code(std::errc::permission_denied), "copy_file"));
    }
    // Removed first: MinGW's libstdc++ refuses to copy over an existing file.
    std::error_code error;
    std::filesystem::remove(to, error);
    std::filesystem::copy_file(from, to, error);
    if (error) return std::unexpected(from_error_code(error, "copy_file"));
    return {};
}

void ScriptedNetwork::set_source(Source source) {
    std::lock_guard lock(mutex_);
    source_ = std::move(source);
}

std::expected<tun::NetworkSnapshot, std::string> ScriptedNetwork::capture() {
    std::lock_guard lock(mutex_);
    // With no source set, the capture succeeds with an empty snapshot. The source runs under the
    // lock, so set_source waits until a running one has returned.
    if (!source_) return tun::NetworkSnapshot{};
    return source_();
}

std::expected<std::optional<std::uint64_t>, std::string> OwnProcessOnly::process_identity(std::uint32_t pid) {
    if (pid == kOwnPid) return std::optional<std::uint64_t>(kOwnCreation);
    // An unknown process is a successful lookup that found nothing, not an error.
    return std::optional<std::uint64_t>();
}

tun::TunSystem TunSystemDouble::system() {
    return tun::TunSystem{network, processes, adapters, tun::system_session_clock(), tun::system_journal_files()};
}

tun::NetworkSnapshot tun_adapter_up() {
    tun::AdapterState adapter;
    adapter.if_index = 41;
    adapter.luid = 0x41000;
    adapter.adapter_name = "{4d36e972-e325-11ce-bfc1-08002be10318}";
    adapter.if_type = 53;
    adapter.operational = true;
    adapter.friendly_name = std::string(tun::kTunDeviceName);
    adapter.description = "Wintun Userspace Tunnel";
    adapter.addresses = {tun::IpAddress::v4(198, 18, 0, 1)};

    tun::DefaultRoute route;
    route.family = tun::kFamilyIpv4;
    route.if_index = adapter.if_index;
    route.interface_luid = adapter.luid;
    route.destination = tun::IpAddress::v4(0, 0, 0, 0);
    route.prefix_length = 0;
    route.next_hop = tun::IpAddress::v4(0, 0, 0, 0);
    return tun::NetworkSnapshot{{adapter}, {route}};
}

}  // namespace corvent::helper::testing
