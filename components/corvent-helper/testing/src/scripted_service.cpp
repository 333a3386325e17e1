/*
 * Scripts the service side of a conversation and counts what reaches it: connections, bytes and
 * requests. Each change is made under the mutex, raises `version_` and wakes waiters, which is
 * what lets `wait_until` sleep between checks. A new counter needs the same three steps, or a
 * waiter may miss it.
 */
#include "corvent/helper/testing/scripted_service.hpp"

#include "corvent/base/json.hpp"

namespace corvent::helper::testing {

Response hello_reply(bool compatible) { return responses::Hello{kProtocolVersion, compatible}; }
Response state_reply(ServiceState state) { return responses::State{state}; }
Response refusal_reply(ErrorCode code) { return responses::Error{code}; }

ServiceScript::ServiceScript()
    : ServiceScript(greeting_then([](const Request&) -> Answer { return state_reply(ServiceState::Idle); })) {}

// Wraps `rest` so that every hello is answered as compatible and `rest` never sees one.
ServiceScript::Answerer ServiceScript::greeting_then(std::function<Answer(const Request&)> rest) {
    return [rest = std::move(rest)](std::size_t, const Request& request) -> Answer {
        if (std::holds_alternative<requests::Hello>(request)) return hello_reply(true);
        return rest(request);
    };
}

std::size_t ServiceScript::open_connection() {
    std::lock_guard lock(mutex_);
    ++version_;
    changed_.notify_all();
    // Returns the count before raising it, so connections are numbered from 0 and the number can
    // index `requests_by_connection`.
    return opened_++;
}

void ServiceScript::close_connection() {
    std::lock_guard lock(mutex_);
    ++closed_;
    ++version_;
    changed_.notify_all();
}

void ServiceScript::note_bytes(std::size_t count) {
    std::lock_guard lock(mutex_);
    bytes_ += count;
    ++version_;
    changed_.notify_all();
}

Answer ServiceScript::answer(std::size_t connection, const Request& request) {
    {
        std::lock_guard lock(mutex_);
        // Logged before the answer is computed, so a waiter can see a request whose answer is
        // still blocked.
        requests_.emplace_back(connection, std::string(request_type(request)));
        ++version_;
        changed_.notify_all();
    }
    // Outside the lock: an answer may wait for other requests to arrive.
    return answerer_(connection, request);
}

std::size_t ServiceScript::connections() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::size_t ServiceScript::closed_connections() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t ServiceScript::bytes_received() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::vector<std::string> ServiceScript::request_types() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> types;
    for (const auto& [connection, type] : requests_) types.push_back(type);
    return types;
}

std::vector<std::vector<std::string>> ServiceScript::requests_by_connection() const {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::string>> by_connection(opened_);
    // Connections without requests keep an empty list. `at` throws if a request carries a number
    // that `open_connection` never gave out.
    for (const auto& [connection, type] : requests_) by_connection.at(connection).push_back(type);
    return by_connection;
}

bool ServiceScript::wait_until(const std::function<bool(const ServiceScript&)>& ready,
                               std::chrono::milliseconds limit) const {
    // `ready` reads through the public accessors, which take the lock: it runs
    // unlocked, and a change made meanwhile is seen through `version_`.
    const auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (;;) {
        // Read before `ready` runs. If it were read afterwards, a change made during the check
        // would look old and the wait could sleep through it.
        const std::uint64_t seen = version_;
        lock.unlock();
        if (ready(*this)) return true;
        lock.lock();
        // `ready` has run at least once by now, even with a zero limit. On timeout the version is
        // compared once more, so a last-moment change still gets another check.
        if (!changed_.wait_until(lock, until, [&] { return version_ != seen; })) return false;
    }
}

// Four bytes of length header plus the compact JSON body. If the JSON can't be written, the body
// counts as empty and the result is 4.
std::size_t frame_size(const Request& request) {
    return 4 + json::dump_compact(request_to_json(request)).value_or(std::string()).size();
}

}  // namespace corvent::helper::testing
