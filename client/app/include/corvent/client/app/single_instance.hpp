#pragma once
// One desktop instance per user session: the named instance mutex, the slot
// that holds its handle, bringing the running window forward, and the wait
// of a relaunched process for the mutex its predecessor still holds.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace corvent::client::app {

// The handle of the instance mutex (a HANDLE on Windows), opaque here.
using InstanceHandle = void*;

// The process-wide slot for the instance mutex's handle while this process
// owns it. Whoever empties it closes the handle, so it is closed once.
class InstanceSlot {
public:
    void store(InstanceHandle handle) noexcept { slot_.store(handle, std::memory_order_release); }
    // Empties the slot only if it still holds `handle`.
    bool release_if_held(InstanceHandle handle) noexcept {
        return slot_.compare_exchange_strong(handle, nullptr, std::memory_order_acq_rel);
    }
    // Empties the slot, whatever it holds.
    InstanceHandle take() noexcept { return slot_.exchange(nullptr, std::memory_order_acq_rel); }
    InstanceHandle peek() const noexcept { return slot_.load(std::memory_order_acquire); }

private:
    std::atomic<InstanceHandle> slot_{nullptr};
};

InstanceSlot& instance_slot();

enum class MutexState { Created, AlreadyExists, Failed };

struct MutexAttempt {
    MutexState state = MutexState::Failed;
    InstanceHandle handle = nullptr;  // set for Created and AlreadyExists
};

// What the single-instance logic needs of the system.
class InstancePlatform {
public:
    virtual ~InstancePlatform() = default;
    // Creates or opens the named mutex, not initially owned, default security.
    virtual MutexAttempt create_mutex(std::u16string_view name) = 0;
    virtual void close_mutex(InstanceHandle handle) = 0;
    // Finds a top-level window of `window_class` titled exactly `title`; when
    // there is one, asks it asynchronously to restore, then to show, then
    // brings it to the foreground. False when there is none.
    virtual bool activate_window(std::u16string_view window_class, std::u16string_view title) = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// The system's mutexes and windows (Windows only).
InstancePlatform& system_instance_platform();

struct InstanceNames {
    std::u16string_view mutex;
    std::u16string_view window_title;
};
InstanceNames instance_names(bool isolated);

inline constexpr int kRelaunchAttempts = 300;
inline constexpr std::chrono::milliseconds kRelaunchPause{50};

// Takes the instance mutex (its handle then sits in `slot` and is returned),
// or brings the window of the instance that holds it forward and returns
// none. None also when the mutex cannot be created at all.
std::optional<InstanceHandle> ensure_single_instance(bool isolated, InstancePlatform& platform, InstanceSlot& slot);

// The start of a relaunched process: logs "new-process-started", tries the
// mutex up to 300 times 50 ms apart while it is still held, then once more
// through ensure_single_instance; logs "instance-lock-acquired" once it holds
// it. `log_stage` receives the stage words.
std::optional<InstanceHandle> wait_for_relaunch(bool isolated, InstancePlatform& platform, InstanceSlot& slot,
                                                const std::function<void(std::string_view)>& log_stage);

// Empties the slot if it still holds `handle` and then closes it; a slot
// emptied by someone else is left alone.
void release_instance_handle(InstanceHandle handle, InstancePlatform& platform, InstanceSlot& slot);

}  // namespace corvent::client::app
