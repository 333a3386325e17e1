#include "corvent/winproxy/win32_process_inspector.hpp"

#include <windows.h>

#include "corvent/base/process_identity.hpp"

namespace corvent::winproxy {
namespace {

using win32::ProcessProbe;
using win32::ProcessRights;

using Opened = std::expected<std::optional<ProcessProbe>, OsError>;

ProcessLookup lookup_in(const Opened& opened) {
    if (!opened) return {ProcessLookup::State::Unknown};
    if (!opened->has_value()) return {ProcessLookup::State::NoSuchProcess};
    const ProcessProbe& process = **opened;
    auto running = process.running();
    if (!running) return {ProcessLookup::State::Unknown};
    if (!*running) return {ProcessLookup::State::Exited};
    // A creation time that cannot be read is no proof of reuse: owner_alive
    // then counts the process as the owner.
    auto created = process.creation_time();
    return {ProcessLookup::State::Running, created ? std::optional<std::uint64_t>(*created) : std::nullopt};
}

bool access_denied(const Opened& opened) {
    return !opened && opened.error().code == ERROR_ACCESS_DENIED;
}

}  // namespace

BackendResult<ProcessIdentity> Win32ProcessInspector::current() {
    const auto created = win32::current_process_creation_time();
    if (!created) return std::unexpected(BackendError::from_os("inspect current process", created.error().code));
    return ProcessIdentity{GetCurrentProcessId(), *created};
}

ProcessLookup Win32ProcessInspector::lookup(std::uint32_t pid) {
    // Waiting tells an ended owner from a running one even when it exited
    // with code 259.
    Opened opened = ProcessProbe::open(pid, ProcessRights::LimitedQueryAndWait);
    if (access_denied(opened)) {
        // Processes of other accounts may refuse SYNCHRONIZE; the limited
        // query right still tells whether the id was reused.
        opened = ProcessProbe::open(pid, ProcessRights::LimitedQuery);
        // Our own instances run as this user and always grant the limited
        // query, so a process that refuses even that cannot be one of them:
        // it counts as not alive, so that it cannot keep a journal for ever.
        if (access_denied(opened)) return {ProcessLookup::State::Unqueryable};
    }
    return lookup_in(opened);
}

}  // namespace corvent::winproxy
