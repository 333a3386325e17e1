#pragma once
// Why the pipe server could not start or did not end cleanly.
#include <string>

#include "corvent/base/os_error.hpp"

namespace corvent::helper {

struct ServerError {
    enum class Kind {
        EmptyPool,       // invalid input: no instance asked for
        InvalidUserSid,  // invalid input: the SID would not be a plain SID in the pipe's DACL
        System,          // a system call failed; `os` names it
        BackendStop,     // the back end's final stop failed
    };

    Kind kind;
    OsError os;  // System only

    static ServerError empty_pool() { return {Kind::EmptyPool, {}}; }
    static ServerError invalid_user_sid() { return {Kind::InvalidUserSid, {}}; }
    static ServerError system(OsError error) { return {Kind::System, std::move(error)}; }
    static ServerError backend_stop() { return {Kind::BackendStop, {}}; }

    bool is_invalid_input() const { return kind == Kind::EmptyPool || kind == Kind::InvalidUserSid; }

    // "empty pool", "invalid user sid", "backend failed to stop cleanly", or
    // the failed call with the system's message, e.g.
    // "CreateNamedPipeW failed: Access denied. (os error 5)".
    std::string display() const;
};

}  // namespace corvent::helper
