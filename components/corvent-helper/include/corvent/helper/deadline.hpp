#pragma once
// Deadlines for blocking pipe calls: one watchdog thread per registry cancels
// the blocked call of every thread whose deadline has passed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvent/base/os_error.hpp"

namespace corvent::helper {

using DeadlineClock = std::chrono::steady_clock;

// Breaks off the blocking call one thread is making (CancelSynchronousIo on
// Windows). Called by the watchdog, possibly many times, until its owner
// removes the deadline.
class CallCanceller {
public:
    virtual ~CallCanceller() = default;
    virtual void cancel() = 0;
};

// A canceller for the calling thread: on Windows over a real (duplicated)
// handle of it; elsewhere an error, and the caller runs without a deadline.
std::expected<std::unique_ptr<CallCanceller>, OsError> current_thread_canceller();

// How long the watchdog waits after a pass: 25 ms when it cancelled anything,
// else until the earliest deadline but at most 1 s per wait; nullopt (until
// woken) when nothing is pending.
inline constexpr std::chrono::milliseconds kRecancelInterval{25};
inline constexpr std::chrono::seconds kLongestWatchdogWait{1};
std::optional<DeadlineClock::duration> watchdog_wait(bool cancelled_any,
                                                     std::optional<DeadlineClock::time_point> earliest,
                                                     DeadlineClock::time_point now);

// The pending deadlines without any thread or lock: what one watchdog pass does.
class DeadlineList {
public:
    struct Entry {
        std::uint64_t id = 0;
        std::shared_ptr<CallCanceller> canceller;
        std::shared_ptr<std::atomic<bool>> cancelled;
        DeadlineClock::time_point deadline;
    };
    struct Pass {
        bool cancelled_any = false;
        std::optional<DeadlineClock::time_point> earliest;  // of the entries left pending
    };

    void add(Entry entry) { entries_.push_back(std::move(entry)); }
    // Removes every entry with the id.
    void remove(std::uint64_t id);
    // Moves the entry's deadline to `when` when that is earlier.
    void bring_forward(std::uint64_t id, DeadlineClock::time_point when);
    // Sets the flag of, and cancels, every entry due at `now` (deadline at or
    // before it). Entries stay until their owner removes them, so an overdue
    // one is cancelled again at every pass.
    Pass pass(DeadlineClock::time_point now);
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }

private:
    std::vector<Entry> entries_;
};

// The list under a mutex with its watchdog thread.
class DeadlineRegistry {
public:
    // The registry of the process, with its watchdog thread "pipe-deadline":
    // made on the first call (once, whichever threads arrive together), never
    // destroyed. When the thread cannot start, deadlines are registered all the
    // same and never fire.
    static DeadlineRegistry& process();

    // A registry of its own whose watchdog thread is named `thread_name`; the
    // destructor ends and joins that thread. For tests and for callers that
    // must not share the process's watchdog.
    explicit DeadlineRegistry(std::string_view thread_name);
    ~DeadlineRegistry();
    DeadlineRegistry(const DeadlineRegistry&) = delete;
    DeadlineRegistry& operator=(const DeadlineRegistry&) = delete;

    // Registers `canceller` with a deadline `timeout` from now and wakes the
    // watchdog; the flag is set when the watchdog cancels. Returns the id.
    std::uint64_t add(std::shared_ptr<CallCanceller> canceller, std::shared_ptr<std::atomic<bool>> cancelled,
                      DeadlineClock::duration timeout);
    void remove(std::uint64_t id);
    // The deadline of `id` passes now (a caller that gives up early).
    void expire(std::uint64_t id);
    std::size_t pending() const;

private:
    struct Detached {};
    DeadlineRegistry(std::string_view thread_name, Detached);
    std::thread spawn_watchdog(std::string_view thread_name);
    void watch();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    DeadlineList list_;
    std::atomic<std::uint64_t> next_id_{1};
    bool stopping_ = false;
    std::thread thread_;
};

// One guarded blocking call (or sequence of calls) of the current thread:
// armed before the call, finished after it. Finishing, or destroying, removes
// the deadline; `finish` tells whether the watchdog cancelled meanwhile.
class IoDeadline {
public:
    // The calling thread on the process's registry; unguarded when the
    // thread's canceller cannot be made.
    static IoDeadline for_current_thread(DeadlineClock::duration timeout);
    // `canceller` on `registry`.
    static IoDeadline arm(DeadlineRegistry& registry, std::unique_ptr<CallCanceller> canceller,
                          DeadlineClock::duration timeout);
    // No deadline at all: the call ends when its I/O ends.
    static IoDeadline unguarded() { return IoDeadline(); }

    IoDeadline(IoDeadline&& other) noexcept;
    IoDeadline& operator=(IoDeadline&& other) noexcept;
    IoDeadline(const IoDeadline&) = delete;
    IoDeadline& operator=(const IoDeadline&) = delete;
    ~IoDeadline() { finish(); }

    bool guarded() const { return registry_ != nullptr; }
    // The deadline passes now: the watchdog cancels the call at its next pass.
    // Safe from any thread while the deadline is armed.
    void expire();
    // Removes the deadline (once; later calls repeat the answer): true when
    // the watchdog had cancelled, whatever the guarded call returned.
    bool finish();

private:
    IoDeadline() = default;

    DeadlineRegistry* registry_ = nullptr;
    std::uint64_t id_ = 0;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    bool fired_ = false;
};

}  // namespace corvent::helper
