#pragma once
// The single-instance system side in memory: named mutexes other processes
// may hold, top-level windows they own, and a record of what was asked.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "corvent/client/app/single_instance.hpp"

namespace corvent::client::app::testing {

class InMemoryInstancePlatform final : public InstancePlatform {
public:
    // Another process holds `name` until released; `attempts` sets how many
    // more "already exists" answers it gives before it lets go by itself.
    void hold_elsewhere(std::u16string_view name);
    void release_elsewhere(std::u16string_view name);
    void release_after_attempts(std::u16string_view name, int attempts);
    // Every creation fails outright from now on.
    void fail_creation() { fail_creation_ = true; }
    // A top-level window another process shows.
    void add_window(std::u16string_view window_class, std::u16string_view title);

    MutexAttempt create_mutex(std::u16string_view name) override;
    void close_mutex(InstanceHandle handle) override;
    bool activate_window(std::u16string_view window_class, std::u16string_view title) override;
    void sleep(std::chrono::milliseconds duration) override;

    // What happened: "create <name>", "close <name>", "restore/show/foreground <title>", "sleep <ms>".
    const std::vector<std::string>& calls() const { return calls_; }
    int create_attempts() const { return create_attempts_; }
    int sleeps() const { return sleeps_; }
    // Handles of this process still open.
    std::size_t open_handles() const { return open_.size(); }

private:
    struct Mutex {
        int handles = 0;
        bool held_elsewhere = false;
        int release_countdown = -1;
    };

    std::map<std::u16string, Mutex> mutexes_;
    std::map<std::uintptr_t, std::u16string> open_;
    std::vector<std::pair<std::u16string, std::u16string>> windows_;
    std::vector<std::string> calls_;
    std::uintptr_t next_handle_ = 0x100;
    int create_attempts_ = 0;
    int sleeps_ = 0;
    bool fail_creation_ = false;
};

}  // namespace corvent::client::app::testing
