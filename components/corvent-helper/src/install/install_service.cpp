// Installation: checks that change nothing, then each change with its undo.
#include "corvent/base/process_launcher.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/helper/install.hpp"
#include "corvent/helper/payload_check.hpp"
#include "corvent/helper/payload_copy.hpp"
#include "install_failure.hpp"
#include "undo_list.hpp"
#include "vouched_payload.hpp"

namespace corvent::helper {
namespace {

using Result = std::expected<void, InstallError>;

std::filesystem::path file_in(const std::filesystem::path& folder, std::string_view name) {
    return folder / std::filesystem::path(std::string(name));
}

}  // namespace

// Checks along a chain: the payload against its manifest, the descriptor's signature, then the
// manifest and the executable against the descriptor. Each failure is reported as the Payload
// stage, and nothing is written.
std::expected<SignedDescriptor, InstallError> check_sources(InstallMachine& machine, const InstallRequest& request) {
    if (!verify_installed_payload(machine.files, request.core_dir)) return stage_failed(InstallStage::Payload);
    auto signed_descriptor = read_descriptor(machine.files, request.running_executable.parent_path(),
                                             request.identity.brand, request.trusted_keys);
    if (!signed_descriptor) return stage_failed(InstallStage::Payload);
    // The first check shows only that payload and manifest agree with each other; this one ties
    // that manifest to the signed descriptor.
    if (!vouches_for(machine.files, signed_descriptor->descriptor, request.running_executable,
                     file_in(request.core_dir, kManifestFile))) {
        return stage_failed(InstallStage::Payload);
    }
    return std::move(*signed_descriptor);
}

namespace {

// The brand folder and the install directory; the undo removes the brand
// folder only once this installation has created it.
Result create_folders(InstallMachine& machine, const std::filesystem::path& install_dir, UndoList& undo) {
    const auto brand_dir = install_dir.parent_path();
    if (!machine.files.create_folder(brand_dir, kInstallFolderSddl)) return stage_failed(InstallStage::Directory);
    // The path is captured by value because the undo runs after this function has returned;
    // `machine` is captured by reference and must outlive the list. Since the install directory
    // lies inside the brand folder, this one undo covers every file written later.
    undo.arm([&machine, brand_dir] { (void)remove_tree(machine.files, brand_dir); });
    if (!machine.files.create_folder(install_dir, kInstallFolderSddl)) return stage_failed(InstallStage::Directory);
    return {};
}

// The running executable, judged by the handle it is read through, into a
// new "ferrydock.exe"; a partial copy goes with the brand folder's undo.
Result copy_executable(InstallMachine& machine, const InstallRequest& request) {
    const auto target = file_in(request.identity.install_dir, kServiceExecutable);
    if (!machine.files.copy_limited(request.running_executable, target, kServiceExecutableMaxBytes)) {
        return stage_failed(InstallStage::Copy);
    }
    return {};
}

// The copied executable and manifest must be what the descriptor vouches for;
// the descriptor then goes beside them.
Result place_descriptor(InstallMachine& machine, const InstallRequest& request, const SignedDescriptor& signed_descriptor) {
    const auto& install_dir = request.identity.install_dir;
    // Hashes the copies and not the sources, so a source that changed after check_sources is
    // caught here.
    if (!vouches_for(machine.files, signed_descriptor.descriptor, file_in(install_dir, kServiceExecutable),
                     file_in(install_dir, kManifestFile))) {
        return stage_failed(InstallStage::Payload);
    }
    // Writes the bytes that were verified, without reading the source file a second time.
    if (!machine.files.write_file_atomic(file_in(install_dir, kSignedBundleFile), signed_descriptor.bytes)) {
        return stage_failed(InstallStage::Payload);
    }
    return {};
}

// Creates the service and then opens it to the configured user.
Result register_service(InstallMachine& machine, const InstallRequest& request, UndoList& undo) {
    const auto& identity = request.identity;
    const auto settings = service_settings(identity, file_in(identity.install_dir, kServiceExecutable));
    if (!machine.services.create(settings)) return stage_failed(InstallStage::Service);
    // Armed before the access grant, so a failed grant also removes the service just created.
    undo.arm([&machine, name = identity.service_name] { (void)machine.services.remove(name); });
    if (!grant_service_access(machine.services, identity.service_name, request.config.user_sid())) {
        return stage_failed(InstallStage::ServiceAccess);
    }
    return {};
}

// Runs the steps in order and returns at the first failure, which lets the destructor of `undo`
// roll back. If the access grant fails, for example, the service is removed first and the brand
// folder with its contents after it.
Result make_changes(InstallMachine& machine, const InstallRequest& request, const SignedDescriptor& signed_descriptor) {
    const auto& install_dir = request.identity.install_dir;
    UndoList undo;
    if (auto done = create_folders(machine, install_dir, undo); !done) return done;
    if (auto done = copy_executable(machine, request); !done) return done;
    // The payload and then its manifest, each within its limit, checked where they lie now.
    if (!copy_payload(machine.files, request.core_dir, install_dir)) return stage_failed(InstallStage::Payload);
    if (auto done = place_descriptor(machine, request, signed_descriptor); !done) return done;
    if (!machine.files.write_file_atomic(file_in(install_dir, kConfigFile), request.config.to_pretty_json())) {
        return stage_failed(InstallStage::Config);
    }
    // Comes last so that the service is registered only when its executable, payload, descriptor
    // and configuration are in place.
    if (auto done = register_service(machine, request, undo); !done) return done;
    // Must follow the last step that can fail: it drops the undos, and without it a successful
    // installation would be rolled back on return.
    undo.keep();
    return {};
}

}  // namespace

// Builds an SDDL string with three allow entries: Local System, the Administrators group and the
// given user. The user's entry grants querying the status, starting, stopping and reading the
// descriptor, but neither reconfiguring nor deleting. `user_sid` is inserted as it is, so it must
// already be a SID in string form.
std::string service_dacl(std::string_view user_sid) {
    return "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;LCRPWPRC;;;" +
           std::string(user_sid) + ")";
}

// The command line is quoted because the path may contain spaces, which would make the end of the
// program name ambiguous. The DACL stays empty here; grant_service_access sets it once the service
// exists.
ServiceSettings service_settings(const HelperIdentity& identity, const std::filesystem::path& executable) {
    return ServiceSettings{
        identity.service_name,
        identity.display_name,
        process::quote_command_line({utf::path_to_utf8(executable), "service", "--brand", identity.brand}),
        std::nullopt,
    };
}

std::expected<void, OsError> grant_service_access(ServiceManager& services, std::string_view service_name,
                                                  std::string_view user_sid) {
    return services.set_dacl(service_name, service_dacl(user_sid));
}

std::expected<void, InstallError> install_service(InstallMachine& machine, const InstallRequest& request) {
    // Asking for the create right up front detects missing administrator rights before anything
    // else is looked at.
    if (!machine.services.open_manager(true)) return std::unexpected(InstallError::admin_required());
    if (machine.services.exists(request.identity.service_name)) {
        return std::unexpected(InstallError::already_installed());
    }
    const auto& install_dir = request.identity.install_dir;
    // The brand folder is the parent of the install directory, so there must be a real one: a bare
    // "helper" has no parent, and "C:\" is its own.
    if (!install_dir.has_parent_path() || install_dir.parent_path() == install_dir) {
        return stage_failed(InstallStage::Layout);
    }
    // An entry of any kind refuses the installation, because a rollback deletes the whole brand
    // folder and must not take earlier data with it.
    if (machine.files.entry_kind(install_dir.parent_path()) != EntryKind::Missing) {
        return std::unexpected(InstallError::brand_directory_exists());
    }
    const auto signed_descriptor = check_sources(machine, request);
    if (!signed_descriptor) return std::unexpected(signed_descriptor.error());
    return make_changes(machine, request, *signed_descriptor);
}

}  // namespace corvent::helper
