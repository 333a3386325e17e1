/*
 * Keeps one running instance per mode by means of a named mutex, with a slot that remembers the
 * handle for as long as this process holds the lock. An ordinary start tries once and brings the
 * other instance's window forward if it loses; a relaunched process first retries while its
 * predecessor goes away.
 */
#include "corvent/client/app/single_instance.hpp"

#include "corvent/client/app/identity.hpp"

namespace corvent::client::app {

InstanceSlot& instance_slot() {
    static InstanceSlot slot;
    return slot;
}

// The two modes use different names, so an isolated run and a normal one can exist side by side.
InstanceNames instance_names(bool isolated) {
    if (isolated) return {kIsolatedMutexName, kIsolatedWindowTitle};
    return {kNormalMutexName, kMainWindowTitle};
}

std::optional<InstanceHandle> ensure_single_instance(bool isolated, InstancePlatform& platform, InstanceSlot& slot) {
    const auto names = instance_names(isolated);
    const MutexAttempt attempt = platform.create_mutex(names.mutex);
    switch (attempt.state) {
        case MutexState::Failed:
            return std::nullopt;
        case MutexState::AlreadyExists:
            // The attempt yields a handle even when the mutex exists, and keeping it open would
            // keep the name taken after the owner ends.
            platform.close_mutex(attempt.handle);
            platform.activate_window(kMainWindowClass, names.window_title);
            return std::nullopt;
        case MutexState::Created:
            break;
    }
    slot.store(attempt.handle);
    return attempt.handle;
}

std::optional<InstanceHandle> wait_for_relaunch(bool isolated, InstancePlatform& platform, InstanceSlot& slot,
                                                const std::function<void(std::string_view)>& log_stage) {
    log_stage("new-process-started");
    const auto names = instance_names(isolated);
    std::optional<InstanceHandle> acquired;
    for (int attempt = 0; attempt < kRelaunchAttempts && !acquired; ++attempt) {
        const MutexAttempt result = platform.create_mutex(names.mutex);
        if (result.state == MutexState::Failed) return std::nullopt;
        if (result.state == MutexState::Created) {
            slot.store(result.handle);
            acquired = result.handle;
        } else {
            // Closed before the pause, or this process's own handle would keep the mutex alive and
            // each later attempt would find it.
            platform.close_mutex(result.handle);
            platform.sleep(kRelaunchPause);
        }
    }
    // After the last pause comes one ordinary attempt, which also shows the other window if the
    // lock is still taken.
    if (!acquired) acquired = ensure_single_instance(isolated, platform, slot);
    if (acquired) log_stage("instance-lock-acquired");
    return acquired;
}

void release_instance_handle(InstanceHandle handle, InstancePlatform& platform, InstanceSlot& slot) {
    // The slot is asked first, so a handle the relaunch has already taken out is not closed a
    // second time.
    if (handle != nullptr && slot.release_if_held(handle)) platform.close_mutex(handle);
}

}  // namespace corvent::client::app
