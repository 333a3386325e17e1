#include <system_error>

#include "corvent/helper/deadline.hpp"
#include "thread_name.hpp"

namespace corvent::helper {

DeadlineRegistry& DeadlineRegistry::process() {
    // Leaked on purpose: the watchdog thread is detached and may run until the
    // process ends.
    static DeadlineRegistry* const registry = new DeadlineRegistry("pipe-deadline", Detached{});
    return *registry;
}

DeadlineRegistry::DeadlineRegistry(std::string_view thread_name) {
    try {
        thread_ = spawn_watchdog(thread_name);
    } catch (const std::system_error&) {
        // Without a watchdog deadlines are kept but never fire.
    }
}

DeadlineRegistry::DeadlineRegistry(std::string_view thread_name, Detached) {
    try {
        spawn_watchdog(thread_name).detach();
    } catch (const std::system_error&) {
        // As above.
    }
}

std::thread DeadlineRegistry::spawn_watchdog(std::string_view thread_name) {
    return std::thread([this, name = std::string(thread_name)] {
        name_current_thread(name);
        watch();
    });
}

DeadlineRegistry::~DeadlineRegistry() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::uint64_t DeadlineRegistry::add(std::shared_ptr<CallCanceller> canceller,
                                    std::shared_ptr<std::atomic<bool>> cancelled, DeadlineClock::duration timeout) {
    const std::uint64_t id = next_id_.fetch_add(1);
    {
        std::lock_guard lock(mutex_);
        list_.add({id, std::move(canceller), std::move(cancelled), DeadlineClock::now() + timeout});
    }
    wake_.notify_one();
    return id;
}

void DeadlineRegistry::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    list_.remove(id);
}

void DeadlineRegistry::expire(std::uint64_t id) {
    {
        std::lock_guard lock(mutex_);
        list_.bring_forward(id, DeadlineClock::now());
    }
    wake_.notify_one();
}

std::size_t DeadlineRegistry::pending() const {
    std::lock_guard lock(mutex_);
    return list_.size();
}

// Holds the lock except while waiting. An overdue entry is cancelled again
// at every pass until its owner removes it.
void DeadlineRegistry::watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (list_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto now = DeadlineClock::now();
        const auto pass = list_.pass(now);
        if (const auto wait = watchdog_wait(pass.cancelled_any, pass.earliest, now)) {
            wake_.wait_for(lock, *wait);
        } else {
            wake_.wait(lock);
        }
    }
}

}  // namespace corvent::helper
