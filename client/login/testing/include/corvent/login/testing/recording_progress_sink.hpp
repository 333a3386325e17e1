#pragma once
// A LoginProgressSink for tests: records what reached the main window, or refuses every event.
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

    bool emit_to_main(std::string_view event, const json::Json& payload) override {
        std::lock_guard lock(mutex_);
        if (!available_) {
            ++refused_;
            return false;
        }
        events_.push_back(Event{std::string(event), payload});
        return true;
    }

private:
    mutable std::mutex mutex_;
    bool available_ = true;
    std::size_t refused_ = 0;
    std::vector<Event> events_;
};

}  // namespace corvent::login::testing
