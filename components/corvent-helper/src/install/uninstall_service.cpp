// Removal, and reinstallation with the old installation kept aside.
#include "corvent/base/uuid.hpp"
#include "corvent/helper/install.hpp"
#include "corvent/helper/payload_copy.hpp"
#include "install_failure.hpp"
#include "undo_list.hpp"
#include "vouched_payload.hpp"

namespace corvent::helper {
namespace {

using Result = std::expected<void, InstallError>;

// The brand folder, or empty when the install directory has none.
std::filesystem::path brand_dir_of(const HelperIdentity& identity) {
    const auto& install_dir = identity.install_dir;
    if (!install_dir.has_parent_path() || install_dir.parent_path() == install_dir) return {};
    return install_dir.parent_path();
}

// Sends the stop control unless the service is stopped, then polls until it
// is or a query fails, at most `kStopPolls` times.
void stop_before_delete(InstallMachine& machine, std::string_view name) {
    const auto state = machine.services.query(name);
    if (!state || *state == ServiceRunState::Stopped) return;
    (void)machine.services.send_stop(name);
    for (int poll = 0; poll < kStopPolls; ++poll) {
        const auto now = machine.services.query(name);
        if (!now || *now == ServiceRunState::Stopped) return;
        machine.sleep(kStopPollInterval);
    }
}

Result delete_service(InstallMachine& machine, std::string_view name) {
    if (!machine.services.removable(name)) return {};
    stop_before_delete(machine, name);
    if (!machine.services.remove(name)) return stage_failed(InstallStage::DeleteService);
    return {};
}

// What a reinstallation puts back when the new installation fails.
struct KeptAside {
    std::optional<ServiceSettings> service;
    std::filesystem::path brand_dir;
    std::filesystem::path aside_dir;  // empty: there was no brand folder
};

void restore(InstallMachine& machine, const KeptAside& kept) {
    if (!kept.aside_dir.empty()) (void)machine.files.rename(kept.aside_dir, kept.brand_dir);
    if (!kept.service) return;
    if (!machine.services.create(*kept.service)) return;
    if (kept.service->dacl) (void)machine.services.set_dacl(kept.service->name, *kept.service->dacl);
}

// Stops and deletes the installed service and moves the brand folder to a
// fresh name beside it, each with its undo armed.
Result set_aside(InstallMachine& machine, const HelperIdentity& identity, KeptAside& kept, UndoList& undo) {
    const auto& name = identity.service_name;
    if (machine.services.exists(name)) {
        auto settings = machine.services.read(name);
        if (!settings) return stage_failed(InstallStage::DeleteService);
        kept.service = std::move(*settings);
        if (auto done = delete_service(machine, name); !done) return done;
    }
    undo.arm([&machine, &kept] { restore(machine, kept); });
    if (machine.files.entry_kind(kept.brand_dir) == EntryKind::Missing) return {};
    const auto aside = kept.brand_dir.parent_path() /
                       (kept.brand_dir.filename().string() + ".ferrydock-old-" + uuid::new_v4());
    if (!machine.files.rename(kept.brand_dir, aside)) return stage_failed(InstallStage::RemoveDirectory);
    kept.aside_dir = aside;
    return {};
}

}  // namespace

std::expected<void, InstallError> uninstall_service(InstallMachine& machine, const HelperIdentity& identity) {
    if (!machine.services.open_manager(false)) return std::unexpected(InstallError::admin_required());
    if (auto done = delete_service(machine, identity.service_name); !done) return done;
    const auto brand_dir = brand_dir_of(identity);
    if (brand_dir.empty() || machine.files.entry_kind(brand_dir) == EntryKind::Missing) return {};
    if (!remove_tree(machine.files, brand_dir)) return stage_failed(InstallStage::RemoveDirectory);
    return {};
}

std::expected<void, InstallError> reinstall_service(InstallMachine& machine, const InstallRequest& request) {
    if (auto sources = check_sources(machine, request); !sources) return std::unexpected(sources.error());
    if (!machine.services.open_manager(true)) return std::unexpected(InstallError::admin_required());
    KeptAside kept{std::nullopt, brand_dir_of(request.identity), {}};
    if (kept.brand_dir.empty()) return stage_failed(InstallStage::Layout);
    UndoList undo;
    if (auto done = set_aside(machine, request.identity, kept, undo); !done) return done;
    if (auto installed = install_service(machine, request); !installed) return installed;
    undo.keep();
    if (!kept.aside_dir.empty()) (void)remove_tree(machine.files, kept.aside_dir);
    return {};
}

}  // namespace corvent::helper
