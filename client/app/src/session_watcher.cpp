#include "corvent/client/app/session_watcher.hpp"

#include <mutex>

namespace corvent::client::app {
namespace {

// Never destroyed: the watcher's thread may read it while the process ends.
struct Slot {
    std::mutex mutex;
    std::shared_ptr<const SessionEndContext> context;
};
Slot& slot() {
    static auto* instance = new Slot();
    return *instance;
}

}  // namespace

bool publish_session_end(std::shared_ptr<const SessionEndContext> context) {
    std::lock_guard lock(slot().mutex);
    if (slot().context) return false;
    slot().context = std::move(context);
    return true;
}

std::shared_ptr<const SessionEndContext> published_session_end() {
    std::lock_guard lock(slot().mutex);
    return slot().context;
}

}  // namespace corvent::client::app
