/*
 * Answers each request by running the matching backend operation and turning its result, or its
 * error code, into a response. Backend access goes through with_lock, so checking a state and
 * acting on it are one step that no other session can interrupt. Controller requests hold the lock
 * only while they fetch the handle.
 */
#include "corvent/helper/dispatch.hpp"

#include "../overloaded.hpp"
#include "corvent/base/utf.hpp"

namespace corvent::helper {
namespace {

Response error(ErrorCode code) { return responses::Error{code}; }

// An operation that changes the state, answered with the state after it.
template <class Operation>
Response state_after(SharedBackend& shared, Operation operation) {
    // The operation and the reading of the state share one lock, so the reply shows what this
    // operation left behind, not the effect of another session's later request.
    return shared.with_lock([&](Backend& backend) -> Response {
        if (auto done = operation(backend); !done) return error(done.error());
        return responses::State{backend.state()};
    });
}

Response self_update(SharedBackend& shared) {
    return shared.with_lock([](Backend& backend) -> Response {
        // Only Idle goes on to the update, and the lock is held throughout, so no start can slip
        // in between.
        switch (backend.state()) {
            case ServiceState::Idle: break;
            case ServiceState::RecoveryRequired: return error(ErrorCode::RecoveryRequired);
            case ServiceState::Starting:
            case ServiceState::TunActive: return error(ErrorCode::Busy);
        }
        auto serial = backend.self_update();
        if (!serial) return error(serial.error());
        return responses::Updated{*serial};
    });
}

Response endpoint(SharedBackend& shared) {
    return shared.with_lock([](Backend& backend) -> Response {
        if (auto port = backend.endpoint()) return responses::Endpoint{*port};
        return error(ErrorCode::NotReady);
    });
}

Response controller(SharedBackend& shared, const mihomo::ControllerRoute& route) {
    // Built before the lock is taken: a route that gives no request is refused without waiting for
    // the backend.
    const auto request = mihomo::route_request(route);
    if (!request) return error(ErrorCode::Rejected);
    // The shared_ptr keeps the handle alive once the lock is released, even if the backend drops
    // its own reference during the request.
    auto handle = shared.with_lock(
        [](Backend& backend) -> std::expected<std::shared_ptr<ControllerHandle>, ErrorCode> {
            if (!backend.tun_active()) return std::unexpected(ErrorCode::NotReady);
            return backend.controller();
        });
    if (!handle) return error(handle.error());
    // The tunnel is active but there is no handle, which is an inconsistency and not the ordinary
    // NotReady above.
    if (!*handle) return error(ErrorCode::Internal);
    // Outside the mutex: controller requests of several sessions overlap.
    auto answer = (*handle)->request(*request);
    if (!answer) return error(answer.error());
    // The answer travels as a JSON string, which must be UTF-8.
    if (!utf::is_valid_utf8(answer->body)) return error(ErrorCode::Internal);
    return responses::Controller{answer->status, std::move(answer->body)};
}

}  // namespace

Response dispatch_request(SharedBackend& shared, const Request& request) {
    // Every alternative needs a handler, so a new request type does not compile until it is added
    // here.
    return std::visit(
        Overloaded{
            [&](const requests::StartTun& r) {
                return state_after(shared, [&](Backend& backend) { return backend.start_tun(r.profile_yaml); });
            },
            [&](const requests::Stop&) { return state_after(shared, [](Backend& backend) { return backend.stop(); }); },
            [&](const requests::Recover&) {
                return state_after(shared, [](Backend& backend) { return backend.recover(); });
            },
            [&](const requests::Status&) {
                return shared.with_lock([](Backend& backend) -> Response { return responses::State{backend.state()}; });
            },
            [&](const requests::Endpoint&) { return endpoint(shared); },
            [&](const requests::SelfUpdate&) { return self_update(shared); },
            [&](const requests::Controller& r) { return controller(shared, r.route); },
            [](const requests::Hello&) { return error(ErrorCode::Rejected); },
        },
        request);
}

}  // namespace corvent::helper
