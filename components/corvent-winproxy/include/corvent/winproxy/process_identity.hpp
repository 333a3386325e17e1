#pragma once
// Which process owns a recovery journal, and whether it still runs. Windows
// reuses process ids, so an owner is its id together with its creation time.
#include <cstdint>
#include <optional>

#include "corvent/winproxy/system_proxy_types.hpp"

namespace corvent::winproxy {

struct ProcessIdentity {
    std::uint32_t pid = 0;
    std::uint64_t creation_time = 0;  // FILETIME ticks, as GetProcessTimes reports it

    bool operator==(const ProcessIdentity&) const = default;
};

// What the system says about the process that now holds an id.
struct ProcessLookup {
    enum class State {
        NoSuchProcess,  // no process has this id
        Running,
        Exited,       // the process ended; somebody still holds a handle to it
        Unknown,      // the system would not say (an unexpected failure)
        Unqueryable,  // the process refuses even a limited query to this user
    };
    State state = State::NoSuchProcess;
    // With Running: the process's creation time, when it could be read.
    std::optional<std::uint64_t> creation_time;
};

class ProcessInspector {
public:
    virtual ~ProcessInspector() = default;
    // The calling process; fails with context "inspect current process".
    virtual BackendResult<ProcessIdentity> current() = 0;
    virtual ProcessLookup lookup(std::uint32_t pid) = 0;
};

// Whether the recorded owner still runs. Doubt counts as alive, except that a
// process which refuses even a limited query to this user cannot be one of
// this user's own instances, so it cannot keep a journal forever.
bool owner_alive(ProcessInspector& processes, const ProcessIdentity& owner);

}  // namespace corvent::winproxy
