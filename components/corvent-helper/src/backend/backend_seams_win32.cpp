/*
 * Binds the back end to the real machine: files, TUN, process launcher, loopback ports, default
 * timings and the flag that `run_stop_monitor` reads; the caller supplies only the self-updater.
 */
#include "corvent/helper/backend_seams.hpp"
#include "corvent/helper/stop_monitor.hpp"

namespace corvent::helper {

BackendSeams system_backend_seams(SelfUpdater self_update) {
    return BackendSeams{system_data_dir_files(),
                        system_payload_files(),
                        tun::windows_tun_system(),
                        mihomo::system_process_launcher(),
                        pick_loopback_port,
                        std::move(self_update),
                        self_update_flag(),
                        BackendTimings{}};
}

}  // namespace corvent::helper
