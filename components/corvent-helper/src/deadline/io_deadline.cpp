/*
 * Ties a call on one thread to an entry in a DeadlineRegistry: arm adds the entry, expire fires it
 * early, and finish removes it and tells whether it fired. A null `registry_` means there is no
 * entry to act on, as after finish or a move.
 */
#include <utility>

#include "corvent/helper/deadline.hpp"

namespace corvent::helper {

IoDeadline IoDeadline::for_current_thread(DeadlineClock::duration timeout) {
    auto canceller = current_thread_canceller();
    if (!canceller) return unguarded();
    return arm(DeadlineRegistry::process(), std::move(*canceller), timeout);
}

IoDeadline IoDeadline::arm(DeadlineRegistry& registry, std::unique_ptr<CallCanceller> canceller,
                           DeadlineClock::duration timeout) {
    IoDeadline deadline;
    deadline.registry_ = &registry;
    // Created before add, because the registry shares this flag and needs it from the moment the
    // entry exists.
    deadline.cancelled_ = std::make_shared<std::atomic<bool>>(false);
    deadline.id_ = registry.add(std::move(canceller), deadline.cancelled_, timeout);
    return deadline;
}

IoDeadline::IoDeadline(IoDeadline&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      id_(other.id_),
      cancelled_(std::move(other.cancelled_)),
      fired_(other.fired_) {}

IoDeadline& IoDeadline::operator=(IoDeadline&& other) noexcept {
    if (this != &other) {
        // Removes the entry held so far, whose id would otherwise be lost when it is overwritten
        // below.
        finish();
        registry_ = std::exchange(other.registry_, nullptr);
        id_ = other.id_;
        cancelled_ = std::move(other.cancelled_);
        fired_ = other.fired_;
    }
    return *this;
}

void IoDeadline::expire() {
    if (registry_ != nullptr) registry_->expire(id_);
}

bool IoDeadline::finish() {
    if (registry_ != nullptr) {
        registry_->remove(id_);
        registry_ = nullptr;
        // Read after the removal: the watchdog writes the flag only under the
        // registry's lock, so nothing can set it any more.
        fired_ = cancelled_->load();
    }
    // A repeated call skips the removal and returns the stored result.
    return fired_;
}

}  // namespace corvent::helper
