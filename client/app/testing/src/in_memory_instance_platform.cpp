/*
 * Plays named mutexes, windows and sleeping in memory and logs the steps taken as text in calls_,
 * in order. A name counts as existing while it is marked as held elsewhere or has open handles
 * here. open_ maps each handle given out to its name, so that closing it lowers the right count.
 */
#include "corvent/client/app/testing/in_memory_instance_platform.hpp"

#include "corvent/base/utf.hpp"

namespace corvent::client::app::testing {
namespace {

std::string text(std::u16string_view wide) { return utf::utf16_to_utf8(wide); }

}  // namespace

void InMemoryInstancePlatform::hold_elsewhere(std::u16string_view name) {
    mutexes_[std::u16string(name)].held_elsewhere = true;
}

void InMemoryInstancePlatform::release_elsewhere(std::u16string_view name) {
    mutexes_[std::u16string(name)].held_elsewhere = false;
}

// With attempts at 2, two create_mutex calls report AlreadyExists and the third creates the mutex,
// provided the caller closed the handles of the first two.
void InMemoryInstancePlatform::release_after_attempts(std::u16string_view name, int attempts) {
    auto& mutex = mutexes_[std::u16string(name)];
    mutex.held_elsewhere = true;
    mutex.release_countdown = attempts;
}

void InMemoryInstancePlatform::add_window(std::u16string_view window_class, std::u16string_view title) {
    windows_.emplace_back(window_class, title);
}

MutexAttempt InMemoryInstancePlatform::create_mutex(std::u16string_view name) {
    ++create_attempts_;
    calls_.push_back("create " + text(name));
    // A failed attempt is still counted and logged, but hands out no handle to close.
    if (fail_creation_) return {MutexState::Failed, nullptr};
    auto& mutex = mutexes_[std::u16string(name)];
    if (mutex.held_elsewhere && mutex.release_countdown == 0) mutex.held_elsewhere = false;
    const bool existed = mutex.held_elsewhere || mutex.handles > 0;
    if (mutex.held_elsewhere && mutex.release_countdown > 0) --mutex.release_countdown;
    // An existing mutex also yields an open handle, as in Windows. Until the caller closes it, the
    // name goes on existing.
    ++mutex.handles;
    const auto handle = next_handle_++;
    open_.emplace(handle, std::u16string(name));
    return {existed ? MutexState::AlreadyExists : MutexState::Created, reinterpret_cast<InstanceHandle>(handle)};
}

void InMemoryInstancePlatform::close_mutex(InstanceHandle handle) {
    const auto found = open_.find(reinterpret_cast<std::uintptr_t>(handle));
    // A handle never given out, or closed before, is logged and changes no count.
    if (found == open_.end()) {
        calls_.push_back("close <unknown handle>");
        return;
    }
    calls_.push_back("close " + text(found->second));
    --mutexes_[found->second].handles;
    open_.erase(found);
}

bool InMemoryInstancePlatform::activate_window(std::u16string_view window_class, std::u16string_view title) {
    for (const auto& [owned_class, owned_title] : windows_) {
        if (owned_class != window_class || owned_title != title) continue;
        // The three steps are logged for the first window that matches in both class and title;
        // without a match nothing is logged.
        for (const char* step : {"restore ", "show ", "foreground "}) calls_.push_back(step + text(title));
        return true;
    }
    return false;
}

void InMemoryInstancePlatform::sleep(std::chrono::milliseconds duration) {
    // Returns at once, so retry loops run without real delay.
    ++sleeps_;
    calls_.push_back("sleep " + std::to_string(duration.count()));
}

}  // namespace corvent::client::app::testing
