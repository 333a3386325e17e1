#include "corvent/helper/client.hpp"

namespace corvent::helper {

std::shared_ptr<HelperClient> HelperClient::create(std::shared_ptr<HelperEndpoint> endpoint,
                                                   HelperDeadlines deadlines, bool auto_start) {
    return std::shared_ptr<HelperClient>(new HelperClient(std::move(endpoint), deadlines, auto_start));
}

HelperClient::HelperClient(std::shared_ptr<HelperEndpoint> endpoint, HelperDeadlines deadlines, bool auto_start)
    : endpoint_(std::move(endpoint)), deadlines_(deadlines), auto_start_(auto_start) {}

// The first slot that is free at once; when all are in use, the one the
// round-robin counter names, waiting for it.
template <std::size_t N>
std::unique_lock<std::mutex> HelperClient::take_slot(Pool<N>& pool, Slot*& slot) {
    for (auto& candidate : pool.slots) {
        std::unique_lock lock(candidate.mutex, std::try_to_lock);
        if (lock.owns_lock()) {
            slot = &candidate;
            return lock;
        }
    }
    slot = &pool.slots[pool.counter.fetch_add(1) % N];
    return std::unique_lock(slot->mutex);
}

std::expected<Response, HelperClientError> HelperClient::request(const Request& request, std::stop_token stop) {
    const RequestPlan plan = plan_request(request, deadlines_);
    Slot* slot = nullptr;
    const auto lock =
        plan.pool == RequestPlan::Pool::Controller ? take_slot(controllers_, slot) : take_slot(requests_, slot);
    return request_on(*slot, request, plan, std::move(stop));
}

// Runs with the slot's lock held, so requests on one slot never overlap.
std::expected<Response, HelperClientError> HelperClient::request_on(Slot& slot, const Request& request,
                                                                    const RequestPlan& plan, std::stop_token stop) {
    // A caller that gave up before its turn leaves the slot's connection alone.
    if (stop.stop_requested()) return std::unexpected(HelperClientError::timeout());
    bool may_retry = plan.retry_on_fresh_connection && slot.connection != nullptr;
    for (;;) {
        if (!slot.connection) {
            auto connection = connect_helper(*endpoint_, deadlines_.connect, auto_start_);
            if (!connection) return std::unexpected(connection.error());
            slot.connection = std::move(*connection);
        }
        auto reply = exchange_request(*slot.connection, request, plan.deadline, stop);
        if (reply) return reply;
        // A late reply must never be read as the answer to a later request.
        slot.connection.reset();
        if (!may_retry || stop.stop_requested()) return reply;
        may_retry = false;
    }
}

bool HelperClient::has_connections() {
    const auto busy_or_open = [](Slot& slot) {
        std::unique_lock lock(slot.mutex, std::try_to_lock);
        return !lock.owns_lock() || slot.connection != nullptr;
    };
    for (auto& slot : requests_.slots) {
        if (busy_or_open(slot)) return true;
    }
    for (auto& slot : controllers_.slots) {
        if (busy_or_open(slot)) return true;
    }
    return false;
}

void HelperClient::close_connections() {
    const auto close = [](Slot& slot) {
        std::lock_guard lock(slot.mutex);
        slot.connection.reset();
    };
    for (auto& slot : requests_.slots) close(slot);
    for (auto& slot : controllers_.slots) close(slot);
}

}  // namespace corvent::helper
