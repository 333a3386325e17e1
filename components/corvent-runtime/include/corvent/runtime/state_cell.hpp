#pragma once
// Holds the current RuntimeEvent. Readers copy it under a shared lock that is
// never held across a wait, so a snapshot answers at once even while the
// engine is busy.
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "corvent/runtime/runtime_event.hpp"

namespace corvent::runtime {

class StateCell {
public:
    using Watcher = std::function<void(const RuntimeEvent&)>;

    explicit StateCell(RuntimeEvent first) : event_(std::move(first)) {}

    RuntimeEvent get() const {
        std::shared_lock lock(mutex_);
        return event_;
    }

    // Incremented by every publish.
    std::uint64_t version() const {
        std::shared_lock lock(mutex_);
        return version_;
    }

    void publish(RuntimeEvent event) {
        std::vector<Watcher> watchers;
        {
            std::unique_lock lock(mutex_);
            event_ = event;
            ++version_;
            watchers = watchers_;
        }
        // Outside the lock so a watcher may take a snapshot.
        for (const auto& watcher : watchers) watcher(event);
    }

    // Called after every publish with the new event, on the publishing thread.
    void watch(Watcher watcher) {
        std::unique_lock lock(mutex_);
        watchers_.push_back(std::move(watcher));
    }

private:
    mutable std::shared_mutex mutex_;
    RuntimeEvent event_;
    std::uint64_t version_ = 0;
    std::vector<Watcher> watchers_;
};

}  // namespace corvent::runtime
