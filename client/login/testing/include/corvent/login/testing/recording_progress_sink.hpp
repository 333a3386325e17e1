#pragma once
// A LoginProgressSink for tests: records what reached the main window, or refuses every event. A hook lets a
// test act at a chosen phase, on the flow's own thread, before the flow goes on.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "corvent/login/login_progress.hpp"

namespace corvent::login::testing {

class RecordingProgressSink final : public LoginProgressSink {
public:
    struct Event {
        std::string name;
        json::Json payload;
    };

    // While unavailable, events are refused (as with no window "main") and not recorded.
    void set_available(bool available) {
        std::lock_guard lock(mutex_);
        available_ = available;
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t refused() const {
        std::lock_guard lock(mutex_);
        return refused_;
    }
    // The "phase" words recorded, in order.
    std::vector<std::string> phases() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> words;
        for (const Event& event : events_) words.push_back(event.payload.value("phase", std::string()));
        return words;
    }
    // Runs after each recorded event with its phase word.
    void on_phase(std::function<void(const std::string& phase)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

    bool emit_to_main(std::string_view event, const json::Json& payload) override {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(mutex_);
            if (!available_) {
                ++refused_;
                return false;
            }
            events_.push_back(Event{std::string(event), payload});
            hook = hook_;
        }
        if (hook) hook(payload.value("phase", std::string()));
        return true;
    }

private:
    mutable std::mutex mutex_;
    bool available_ = true;
    std::size_t refused_ = 0;
    std::vector<Event> events_;
    std::function<void(const std::string&)> hook_;
};

}  // namespace corvent::login::testing
