#pragma once
// What the client does when Windows ends the session: while a connection is
// up it records the mode for the next start, runs the orderly shutdown and
// waits for it a bounded time; in every case it then authorises the exit, so
// the close handler no longer holds the window back.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "corvent/runtime/runtime_event.hpp"

namespace corvent::client::app {

// The product identifier followed by "SessionWatcher": the hidden window's class and title.
inline constexpr std::u16string_view kSessionWatcherName = u"quendaraSessionWatcher";

// What the session end needs of the connection.
class SessionRuntime {
public:
    virtual ~SessionRuntime() = default;
    // The mode of the connection when the current phase is "connected".
    virtual std::optional<runtime::ConnectionMode> connected_mode() = 0;
    // The orderly shutdown; its result does not matter here.
    virtual void shutdown() = 0;
    virtual void set_exit_authorised() = 0;
};

struct SessionEndWait {
    std::chrono::milliseconds slice{250};
    int slices = 60;  // 15 s in all
};

struct SessionEndContext {
    std::shared_ptr<SessionRuntime> runtime;
    // The resume marker; none when the data folder cannot be resolved.
    std::optional<std::filesystem::path> marker;
    // An isolated-validation instance shares the data folder: it leaves no marker.
    bool isolated = false;
    // Runs work on the shared task runner.
    std::function<void(std::string name, std::function<void()> work)> spawn;
    SessionEndWait wait;
};

// Writes {"mode": M} through "resume-after-reboot.tmp" and a durable rename;
// false when any step failed.
bool write_resume_marker(const std::filesystem::path& marker, runtime::ConnectionMode mode);

// The whole sequence for a session that really ends; returns when the
// shutdown finished or the wait ran out.
void handle_session_end(const SessionEndContext& context);

}  // namespace corvent::client::app
