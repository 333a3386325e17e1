/*
 * Bundles the system-backed observer, process inspector, adapter remover, clock and journal files
 * into one TunSystem.
 */
#include "corvent/tun/tun_session.hpp"

namespace corvent::tun {

TunSystem windows_tun_system() {
    return TunSystem{system_network_observer(), system_process_inspector(), system_adapter_remover(),
                     system_session_clock(), system_journal_files()};
}

}  // namespace corvent::tun
