#include "corvent/client/app/session_end.hpp"

#include <future>
#include <system_error>

#include "corvent/base/durable_file.hpp"
#include "corvent/base/json.hpp"
#include "corvent/client/app/autostart.hpp"

namespace corvent::client::app {
namespace fs = std::filesystem;
namespace {

// Waits in slices until the shutdown reports or the slices run out; a
// channel closed without a report ends the wait too.
void wait_for_shutdown(std::future<void>& done, const SessionEndWait& wait) {
    for (int slice = 0; slice < wait.slices; ++slice) {
        if (done.wait_for(wait.slice) == std::future_status::ready) return;
    }
}

}  // namespace

bool write_resume_marker(const fs::path& marker, runtime::ConnectionMode mode) {
    std::error_code ignored;
    fs::create_directories(marker.parent_path(), ignored);
    const auto text = json::dump_compact(json::Json{{"mode", std::string(runtime::connection_mode_word(mode))}});
    if (!text) return false;
    const fs::path temporary = marker.parent_path() / std::string(kResumeMarkerTemporary);
    return files::replace_file(marker, temporary, *text, files::TemporaryMode::CreateOrEmpty).has_value();
}

void handle_session_end(const SessionEndContext& context) {
    if (const auto mode = context.runtime->connected_mode()) {
        if (context.marker && !context.isolated) (void)write_resume_marker(*context.marker, *mode);
        auto signal = std::make_shared<std::promise<void>>();
        auto done = signal->get_future();
        // Only the task holds the sending end: a task dropped unrun closes the channel.
        context.spawn("shutdown-for-session-end", [runtime = context.runtime, signal = std::move(signal)] {
            runtime->shutdown();
            signal->set_value();
        });
        wait_for_shutdown(done, context.wait);
    }
    context.runtime->set_exit_authorised();
}

}  // namespace corvent::client::app
