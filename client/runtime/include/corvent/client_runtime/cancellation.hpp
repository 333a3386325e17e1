#pragma once
// Cancellation for the blocking connection tasks: tokens with children, a
// semaphore whose wait a stop ends, and a wait on the monotonic clock that a
// stop ends early.
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>

#include "corvent/runtime/monotonic_clock.hpp"

namespace corvent::client_runtime {

// A shared cancellation flag. Copies share the flag; a child fires when its
// parent fires (also when the parent had fired before the child was made)
// and can be fired on its own without touching the parent.
class CancellationToken {
public:
    CancellationToken();

    void cancel();
    bool is_cancelled() const;
    // The std::stop_token of this flag, for waits that take one.
    std::stop_token stop_token() const;
    CancellationToken child() const;

    // Two tokens are equal when they share one flag.
    friend bool operator==(const CancellationToken& a, const CancellationToken& b);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// One permit of a CountingSemaphore, given back when the permit goes. It keeps
// the semaphore's count alive, so it may outlive the semaphore object.
class SemaphorePermit {
public:
    SemaphorePermit(SemaphorePermit&& other) noexcept;
    SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
    SemaphorePermit(const SemaphorePermit&) = delete;
    SemaphorePermit& operator=(const SemaphorePermit&) = delete;
    ~SemaphorePermit();

private:
    friend class CountingSemaphore;
    struct Count;
    explicit SemaphorePermit(std::shared_ptr<Count> count);
    void release();
    std::shared_ptr<Count> count_;
};

// A counting semaphore whose blocking acquire a stop token interrupts.
class CountingSemaphore {
public:
    explicit CountingSemaphore(std::size_t permits);

    // Waits for a permit. The stop is checked first: a stop requested before
    // or during the wait gives std::nullopt and takes nothing.
    std::optional<SemaphorePermit> acquire(std::stop_token stop);
    std::optional<SemaphorePermit> try_acquire();
    std::size_t available() const;

private:
    std::shared_ptr<SemaphorePermit::Count> count_;
};


}  // namespace corvent::client_runtime
