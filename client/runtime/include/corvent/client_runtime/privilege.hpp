#pragma once
// The relaunch with administrator rights: the connection stopped, the
// single-instance lock handed on, a second copy started through the
// elevation prompt, this one ending.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/client_runtime/elevated_start.hpp"

namespace corvent::client_runtime {

class RuntimeAppState;

// What the relaunch needs of the desktop shell.
class RelaunchShell {
public:
    using InstanceHandle = void*;
    virtual ~RelaunchShell() = default;
    // Empties the single-instance slot and returns what it held (null when
    // nothing); the caller closes it or puts it back.
    virtual InstanceHandle take_instance_handle() = 0;
    virtual void put_back_instance_handle(InstanceHandle handle) = 0;
    virtual void close_instance_handle(InstanceHandle handle) = 0;
    // One line of the relaunch timing log; never fails.
    virtual void log_relaunch_stage(std::string_view stage) = 0;
    // Asks the window framework to exit with code 0; the process ends at once
    // with 0 when that cannot be delivered.
    virtual void request_exit() = 0;
    // The running program's own file; none when the system cannot tell.
    virtual std::optional<std::filesystem::path> running_executable() = 0;
};

// Starts `executable` with "--relaunch" through the elevation prompt, shown
// normally; a user text on failure.
std::expected<void, std::string> relaunch_elevated(const std::optional<std::filesystem::path>& executable,
                                                   ElevatedStarter& starter);

// The command: refused when already elevated; the connection shut down (its
// text when it will not); the instance lock taken but closed only once the
// elevated copy started, put back when it did not; then exit authorised and
// exit 0 requested.
std::expected<void, std::string> runtime_relaunch_as_admin(RuntimeAppState& state, RelaunchShell& shell,
                                                           ElevatedStarter& starter);

}  // namespace corvent::client_runtime
