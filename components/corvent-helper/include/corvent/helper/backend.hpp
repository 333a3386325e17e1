#pragma once
// What the pipe server drives: the back end behind one mutex, and the handle
// that reaches the running core's controller outside that mutex.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "corvent/helper/protocol_words.hpp"
#include "corvent/mihomo/controller_route.hpp"

namespace corvent::helper {

struct ControllerAnswer {
    std::uint16_t status = 0;  // the core's HTTP status, errors included
    std::string body;
    friend bool operator==(const ControllerAnswer&, const ControllerAnswer&) = default;
};

// Reaches the controller of the core the back end runs. Stays valid after the
// back end's mutex is released; any number of threads may call `request` at
// once, without that mutex.
class ControllerHandle {
public:
    virtual ~ControllerHandle() = default;
    // The request `route_request` built from a pipe route. NotReady for a
    // time-out or an unreachable controller, Internal for other failures.
    virtual std::expected<ControllerAnswer, ErrorCode> request(const mihomo::ControllerRequest& request) = 0;
};

// The service's engine as the pipe sees it. Every operation is called with
// the mutex of `SharedBackend` held, so one runs at a time across sessions.
class Backend {
public:
    virtual ~Backend() = default;

    // The current state: for "status", after every successful start, stop and
    // recover, and the gate of "selfUpdate".
    virtual ServiceState state() = 0;
    // Starts the core in TUN mode with the client's profile; blocks until
    // connected or failed.
    virtual std::expected<void, ErrorCode> start_tun(std::string_view profile_yaml) = 0;
    // Stops the core and ends the TUN session; also called once when the
    // server ends.
    virtual std::expected<void, ErrorCode> stop() = 0;
    // Restores the machine after a failed TUN session.
    virtual std::expected<void, ErrorCode> recover() = 0;
    // Connected in TUN mode now.
    virtual bool tun_active() = 0;
    // The core's mixed port while connected in TUN mode.
    virtual std::optional<std::uint16_t> endpoint() = 0;
    // Updates the service's files; called only while the state is idle.
    // Returns the serial of the installed bundle.
    virtual std::expected<std::uint64_t, ErrorCode> self_update() = 0;
    // A handle to the running core's controller.
    virtual std::expected<std::shared_ptr<ControllerHandle>, ErrorCode> controller() = 0;
};

// The one back end of a server and the mutex that serialises it. Shared by
// every pipe worker; hold the lock only for the calls themselves.
class SharedBackend {
public:
    explicit SharedBackend(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}

    // Runs `operation(Backend&)` with the mutex held and returns its result.
    template <class Operation>
    decltype(auto) with_lock(Operation&& operation) {
        std::lock_guard lock(mutex_);
        return std::forward<Operation>(operation)(*backend_);
    }

private:
    std::mutex mutex_;
    std::unique_ptr<Backend> backend_;
};

}  // namespace corvent::helper
