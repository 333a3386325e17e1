/*
 * Does the watchdog's bookkeeping: pass cancels what is due and finds the next deadline, and
 * watchdog_wait turns that into a sleep time. Nothing here locks; DeadlineRegistry calls it with
 * its mutex held.
 */
#include <algorithm>

#include "corvent/helper/deadline.hpp"

namespace corvent::helper {

std::optional<DeadlineClock::duration> watchdog_wait(bool cancelled_any,
                                                     std::optional<DeadlineClock::time_point> earliest,
                                                     DeadlineClock::time_point now) {
    // Comes first, because a cancel may have found no call pending and must be repeated soon,
    // however far off the next deadline is.
    if (cancelled_any) return kRecancelInterval;
    if (!earliest) return std::nullopt;
    const auto remaining = *earliest - now;
    if (remaining >= kLongestWatchdogWait) return kLongestWatchdogWait;
    return std::max(remaining, DeadlineClock::duration::zero());
}

void DeadlineList::remove(std::uint64_t id) {
    std::erase_if(entries_, [id](const Entry& entry) { return entry.id == id; });
}

void DeadlineList::bring_forward(std::uint64_t id, DeadlineClock::time_point when) {
    for (auto& entry : entries_) {
        // Deadlines only move earlier, so an overdue entry stays as it is.
        if (entry.id == id && when < entry.deadline) entry.deadline = when;
    }
}

DeadlineList::Pass DeadlineList::pass(DeadlineClock::time_point now) {
    Pass result;
    for (const auto& entry : entries_) {
        if (entry.deadline <= now) {
            // Set before the cancel, so the interrupted thread can already see why its call ended.
            entry.cancelled->store(true);
            entry.canceller->cancel();
            result.cancelled_any = true;
        } else if (!result.earliest || entry.deadline < *result.earliest) {
            result.earliest = entry.deadline;
        }
    }
    return result;
}

}  // namespace corvent::helper
