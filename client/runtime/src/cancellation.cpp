#include "corvent/client_runtime/cancellation.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace corvent::client_runtime {

namespace detail {

// Fires the child's flag from the parent's stop callback. Not file-local: the
// token's state, declared in the public header, holds a callback of this type.
struct FireChild {
    std::stop_source child;
    void operator()() noexcept { child.request_stop(); }
};

}  // namespace detail

struct CancellationToken::State {
    std::stop_source source;
    // Registered on the parent's flag for as long as this state lives.
    std::optional<std::stop_callback<detail::FireChild>> link;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() { state_->source.request_stop(); }

bool CancellationToken::is_cancelled() const { return state_->source.stop_requested(); }

std::stop_token CancellationToken::stop_token() const { return state_->source.get_token(); }

CancellationToken CancellationToken::child() const {
    CancellationToken child;
    // Runs at once when the parent has already fired.
    child.state_->link.emplace(state_->source.get_token(), detail::FireChild{child.state_->source});
    return child;
}

bool operator==(const CancellationToken& a, const CancellationToken& b) {
    return a.state_->source == b.state_->source;
}

struct SemaphorePermit::Count {
    std::mutex mutex;
    std::condition_variable_any freed;
    std::size_t available = 0;
};

SemaphorePermit::SemaphorePermit(std::shared_ptr<Count> count) : count_(std::move(count)) {}

SemaphorePermit::SemaphorePermit(SemaphorePermit&& other) noexcept : count_(std::move(other.count_)) {}

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
    if (this != &other) {
        release();
        count_ = std::move(other.count_);
    }
    return *this;
}

SemaphorePermit::~SemaphorePermit() { release(); }

void SemaphorePermit::release() {
    if (!count_) return;
    {
        std::lock_guard lock(count_->mutex);
        ++count_->available;
    }
    count_->freed.notify_one();
    count_.reset();
}

CountingSemaphore::CountingSemaphore(std::size_t permits) : count_(std::make_shared<SemaphorePermit::Count>()) {
    count_->available = permits;
}

std::optional<SemaphorePermit> CountingSemaphore::acquire(std::stop_token stop) {
    std::unique_lock lock(count_->mutex);
    if (stop.stop_requested()) return std::nullopt;
    const bool got = count_->freed.wait(lock, stop, [this] { return count_->available > 0; });
    // A stop that arrived together with a free permit still wins.
    if (!got || stop.stop_requested()) return std::nullopt;
    --count_->available;
    return SemaphorePermit(count_);
}

std::optional<SemaphorePermit> CountingSemaphore::try_acquire() {
    std::lock_guard lock(count_->mutex);
    if (count_->available == 0) return std::nullopt;
    --count_->available;
    return SemaphorePermit(count_);
}

std::size_t CountingSemaphore::available() const {
    std::lock_guard lock(count_->mutex);
    return count_->available;
}

}  // namespace corvent::client_runtime
