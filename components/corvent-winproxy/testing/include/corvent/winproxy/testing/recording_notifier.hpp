#pragma once
// Counts notifications instead of sending them, and can fail on request.
#include <functional>
#include <optional>

#include "corvent/winproxy/settings_notifier.hpp"

namespace corvent::winproxy::testing {

class RecordingNotifier final : public SettingsNotifier {
public:
    BackendResult<void> notify() override {
        ++calls_;
        if (during_) during_();
        if (failure_) return std::unexpected(*failure_);
        return {};
    }

    void fail_with(BackendError error) { failure_ = std::move(error); }
    // Runs inside every notification, as another program reacting to it would.
    void during(std::function<void()> action) { during_ = std::move(action); }
    int calls() const { return calls_; }

private:
    std::optional<BackendError> failure_;
    std::function<void()> during_;
    int calls_ = 0;
};

}  // namespace corvent::winproxy::testing
