#include "corvent/winproxy/process_identity.hpp"

namespace corvent::winproxy {

bool owner_alive(ProcessInspector& processes, const ProcessIdentity& owner) {
    if (owner.pid == 0) return false;
    const ProcessLookup found = processes.lookup(owner.pid);
    switch (found.state) {
        case ProcessLookup::State::NoSuchProcess:
        case ProcessLookup::State::Exited:
        case ProcessLookup::State::Unqueryable:
            return false;
        case ProcessLookup::State::Unknown:
            return true;
        case ProcessLookup::State::Running:
            // An unreadable creation time gives no proof that the id was reused.
            return !found.creation_time || *found.creation_time == owner.creation_time;
    }
    return true;
}

}  // namespace corvent::winproxy
