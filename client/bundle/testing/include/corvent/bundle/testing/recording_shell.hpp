/*
 * Calls are stored under one mutex, so a test may read while other threads use the shell. The
 * getters return copies, which later calls do not change.
 */
#pragma once
// A shell that records what the bundle code asked of it.
#include <mutex>
#include <string>
#include <vector>

#include "corvent/bundle/bundle_shell.hpp"

namespace corvent::bundle::testing {

class RecordingShell final : public BundleShell {
public:
    struct Event {
        std::string name;
        std::string payload;
        // Lets a test compare whole event lists with ==.
        friend bool operator==(const Event&, const Event&) = default;
    };

    void emit(std::string_view event, std::string_view payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::string(payload_json)});
        // Kept beside events_ so that the order of emits and reloads can be checked; the payload
        // is left out.
        actions_.push_back("emit " + std::string(event));
    }
    void reload_main_webview() override {
        std::lock_guard lock(mutex_);
        ++reloads_;
        actions_.push_back("reload");
    }
    void exit_application() override {
        std::lock_guard lock(mutex_);
        // Counted only: an exit gets no entry in actions_, and the caller simply goes on running.
        ++exits_;
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    int reloads() const {
        std::lock_guard lock(mutex_);
        return reloads_;
    }
    // "reload" and "emit <event>", in the order they were asked for.
    std::vector<std::string> actions() const {
        std::lock_guard lock(mutex_);
        return actions_;
    }
    int exits() const {
        std::lock_guard lock(mutex_);
        return exits_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<std::string> actions_;
    int reloads_ = 0;
    int exits_ = 0;
};

}  // namespace corvent::bundle::testing
