#pragma once
// The connection state as the exit paths and the session end reach it.
#include <memory>

#include "corvent/client/app/exit_protocol.hpp"
#include "corvent/client/app/session_end.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"

namespace corvent::client::app {

std::shared_ptr<ExitRuntime> exit_runtime(client_runtime::RuntimeAppState state);
std::shared_ptr<SessionRuntime> session_runtime(client_runtime::RuntimeAppState state);

}  // namespace corvent::client::app
