#include "ferrydock/backend_factory.hpp"

#include "corvent/helper/backend_seams.hpp"
#include "corvent/helper/bundle_update.hpp"
#include "corvent/helper/core_backend.hpp"
#include "corvent/helper/file_commit.hpp"
#include "corvent/helper/payload_files.hpp"
#include "ferrydock/deployment.hpp"

namespace ferrydock {
namespace {

namespace helper = corvent::helper;

// The self-update over the machine's files, checked against the keys this
// executable trusts. Only the kind of a failure reaches the pipe.
helper::SelfUpdater system_self_updater() {
    return [](const helper::SelfUpdateTarget& target) -> std::expected<std::uint64_t, helper::SelfUpdateFailure> {
        auto serial = helper::apply_bundle_update(helper::system_payload_files(), target.data_dir, target.client_exe,
                                                  target.brand, trusted_release_keys());
        if (serial) return *serial;
        const bool io = serial.error().kind == helper::UpdateError::Kind::Io;
        return std::unexpected(io ? helper::SelfUpdateFailure::Io : helper::SelfUpdateFailure::Refused);
    };
}

// The machine's seams, with the network this executable observes.
helper::BackendSeams service_seams(const helper::HelperIdentity& identity) {
    const helper::BackendSeams machine = helper::system_backend_seams(system_self_updater());
    const corvent::tun::TunSystem tun{tun_network_observer(identity.install_dir), machine.tun.processes,
                                      machine.tun.adapters, machine.tun.clock, machine.tun.files};
    return helper::BackendSeams{machine.files,        machine.payload_files, tun,
                                machine.launcher,     machine.pick_port,     machine.self_update,
                                machine.updated_flag, machine.timings};
}

}  // namespace

std::expected<std::unique_ptr<helper::Backend>, std::string> make_service_backend(
    const helper::HelperIdentity& identity, const helper::HelperConfig& config) {
    // An update cut short is put right before the payload is judged.
    (void)helper::repair_interrupted_commit(helper::system_payload_files(), identity.install_dir);
    auto backend = helper::CoreBackend::prepare(identity, config.client_exe(), service_seams(identity));
    if (!backend) return std::unexpected(backend.error().display());
    return std::unique_ptr<helper::Backend>(std::move(*backend));
}

}  // namespace ferrydock
