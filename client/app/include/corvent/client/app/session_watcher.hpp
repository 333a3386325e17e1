#pragma once
// The session watcher: a hidden top-level window on a thread of its own that
// receives Windows' session-end messages, and the process-wide slot through
// which setup hands it the running application's session-end context.
#include <memory>

#include "corvent/client/app/session_end.hpp"

namespace corvent::client::app {

// Sets the slot once; false (and nothing changed) when it was already set.
bool publish_session_end(std::shared_ptr<const SessionEndContext> context);
// The published context; null until setup published it.
std::shared_ptr<const SessionEndContext> published_session_end();

#ifdef _WIN32
// Starts the watcher's thread, detached; nothing waits for it. A class or
// window the system refuses ends the thread silently.
void start_session_watcher();
// Puts this process at `level` in Windows' shutdown order, no flags; false when refused.
bool set_process_shutdown_level(unsigned level);
#endif

}  // namespace corvent::client::app
