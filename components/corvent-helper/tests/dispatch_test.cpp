/*
 * Checks how a request is turned into back-end calls and a response. A scripted back end records
 * the names of the calls made on it, so the tables compare the response and also which calls led
 * to it, in order. Controller requests go a step further: the back end hands out a handle, and the
 * request is made on that handle after the back-end mutex has been released. The last test runs
 * the same requests over the back end that has no core.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvent/helper/dispatch.hpp"
#include "corvent/helper/testing/scripted_backend.hpp"
#include "corvent/helper/unavailable_backend.hpp"

namespace corvent::helper {
namespace {

namespace routes = mihomo::routes;
using testing::ScriptedBackend;
using testing::ScriptedControllerHandle;
using Calls = std::vector<std::string>;

Response error(ErrorCode code) { return responses::Error{code}; }
Response state(ServiceState s) { return responses::State{s}; }

// These two are shared by several tests: the first passes the route check, the second fails it
// before the back end is asked anything.
const Request kValidRoute = requests::Controller{routes::SelectNode{"Proxy", "hk 1"}};
const Request kRefusedRoute = requests::Controller{routes::Delay{"n", std::nullopt, 100}};

// The script sets up the back end before the request is made; calls lists the exact back-end calls
// expected, and an empty list means it must not be touched.
struct DispatchCase {
    const char* name;
    std::function<void(ScriptedBackend&)> script;
    Request request;
    Response response;
    Calls calls;
};

void run(const std::vector<DispatchCase>& cases) {
    for (const auto& c : cases) {
        auto scripted = std::make_unique<ScriptedBackend>();
        // Taken before ownership moves to SharedBackend. The object itself stays where it is, so
        // the reference can still read the recorded calls while backend lives.
        ScriptedBackend& script = *scripted;
        c.script(script);
        SharedBackend backend(std::move(scripted));
        EXPECT_EQ(dispatch_request(backend, c.request), c.response) << c.name;
        EXPECT_EQ(script.calls, c.calls) << c.name;
    }
}

// After a successful change the state is asked for in a second call, so the stop row starts at
// TunActive and answers Idle. After a failed change the error is the answer and state is not
// called. A hello reaching this point is a second one and is rejected without any call.
TEST(Dispatch, StateChangesAnswerWithTheStateAfterThem) {
    const auto nothing = [](ScriptedBackend&) {};
    run({
        {"status", [](ScriptedBackend& b) { b.current_state = ServiceState::Starting; }, requests::Status{},
         state(ServiceState::Starting), {"state"}},
        {"start", nothing, requests::StartTun{"p"}, state(ServiceState::TunActive), {"start_tun", "state"}},
        {"refused start", [](ScriptedBackend& b) { b.start_result = std::unexpected(ErrorCode::Conflict); },
         requests::StartTun{"p"}, error(ErrorCode::Conflict), {"start_tun"}},
        {"stop", [](ScriptedBackend& b) { b.current_state = ServiceState::TunActive; }, requests::Stop{},
         state(ServiceState::Idle), {"stop", "state"}},
        {"failed stop", [](ScriptedBackend& b) { b.stop_result = std::unexpected(ErrorCode::RecoveryRequired); },
         requests::Stop{}, error(ErrorCode::RecoveryRequired), {"stop"}},
        {"recover", [](ScriptedBackend& b) { b.current_state = ServiceState::RecoveryRequired; }, requests::Recover{},
         state(ServiceState::Idle), {"recover", "state"}},
        {"failed recover", [](ScriptedBackend& b) { b.recover_result = std::unexpected(ErrorCode::Internal); },
         requests::Recover{}, error(ErrorCode::Internal), {"recover"}},
        {"endpoint", [](ScriptedBackend& b) { b.port = 7890; }, requests::Endpoint{}, responses::Endpoint{7890},
         {"endpoint"}},
        {"endpoint without a core", nothing, requests::Endpoint{}, error(ErrorCode::NotReady), {"endpoint"}},
        {"second hello", nothing, requests::Hello{3}, error(ErrorCode::Rejected), {}},
    });
}

TEST(Dispatch, StartTunPassesTheProfileUnchanged) {
    auto scripted = std::make_unique<ScriptedBackend>();
    ScriptedBackend& script = *scripted;
    SharedBackend backend(std::move(scripted));
    dispatch_request(backend, requests::StartTun{"tun:\n  enable: true\n"});
    EXPECT_EQ(script.last_profile, "tun:\n  enable: true\n");
}

// The state is read first, and self_update is called only when it is Idle. Starting and TunActive
// answer Busy, while RecoveryRequired is reported as itself, so the client learns that waiting
// won't help.
TEST(Dispatch, SelfUpdateRunsOnlyWhileIdle) {
    // The inner function copies the state, since it is called after the outer one has returned.
    const auto in = [](ServiceState s) { return [s](ScriptedBackend& b) { b.current_state = s; }; };
    run({
        {"idle", in(ServiceState::Idle), requests::SelfUpdate{}, responses::Updated{1}, {"state", "self_update"}},
        {"idle, refused", [](ScriptedBackend& b) { b.update_result = std::unexpected(ErrorCode::UpdateRejected); },
         requests::SelfUpdate{}, error(ErrorCode::UpdateRejected), {"state", "self_update"}},
        {"starting", in(ServiceState::Starting), requests::SelfUpdate{}, error(ErrorCode::Busy), {"state"}},
        {"connected", in(ServiceState::TunActive), requests::SelfUpdate{}, error(ErrorCode::Busy), {"state"}},
        {"needs recovery", in(ServiceState::RecoveryRequired), requests::SelfUpdate{},
         error(ErrorCode::RecoveryRequired), {"state"}},
    });
}

// The checks run in a fixed order: the route, then tun_active, then the handle, then the request
// itself. The calls show where each row stops: a refused route makes none, even while connected,
// and an idle back end is asked only tun_active. An error status such as 404 is still a controller
// reply and is passed on with its body. A body that isn't UTF-8 can't be carried in a JSON
// response, so it becomes Internal.
TEST(Dispatch, ControllerRequestsNeedAValidRouteAndATunCore) {
    const auto handle_answering = [](std::expected<ControllerAnswer, ErrorCode> answer) {
        return [answer](ScriptedBackend& b) {
            auto handle = std::make_shared<ScriptedControllerHandle>();
            handle->answer = answer;
            b.tun = true;
            b.controller_result = handle;
        };
    };
    run({
        {"refused route while idle", [](ScriptedBackend&) {}, kRefusedRoute, error(ErrorCode::Rejected), {}},
        {"refused route while connected", [](ScriptedBackend& b) { b.tun = true; }, kRefusedRoute,
         error(ErrorCode::Rejected), {}},
        {"valid route while idle", [](ScriptedBackend&) {}, kValidRoute, error(ErrorCode::NotReady), {"tun_active"}},
        {"no handle", [](ScriptedBackend& b) {
             b.tun = true;
             b.controller_result = std::unexpected(ErrorCode::NotReady);
         },
         kValidRoute, error(ErrorCode::NotReady), {"tun_active", "controller"}},
        {"core answered", handle_answering(ControllerAnswer{204, ""}), kValidRoute, responses::Controller{204, ""},
         {"tun_active", "controller"}},
        {"core answered an error status", handle_answering(ControllerAnswer{404, R"({"message":"x"})"}), kValidRoute,
         responses::Controller{404, R"({"message":"x"})"}, {"tun_active", "controller"}},
        {"request timed out", handle_answering(std::unexpected(ErrorCode::NotReady)), kValidRoute,
         error(ErrorCode::NotReady), {"tun_active", "controller"}},
        {"body not UTF-8", handle_answering(ControllerAnswer{200, "\xff"}), kValidRoute, error(ErrorCode::Internal),
         {"tun_active", "controller"}},
    });
}

TEST(Dispatch, ControllerGetsTheRequestTheRouteBuilderMade) {
    auto handle = std::make_shared<ScriptedControllerHandle>();
    auto scripted = std::make_unique<ScriptedBackend>();
    scripted->tun = true;
    scripted->controller_result = handle;
    SharedBackend backend(std::move(scripted));
    dispatch_request(backend, kValidRoute);
    // An assertion, because the next line reads the first element.
    ASSERT_EQ(handle->requests.size(), 1u);
    EXPECT_EQ(handle->requests[0], mihomo::route_request(routes::SelectNode{"Proxy", "hk 1"}));
}

// A slow controller request must not hold up other sessions. While the request is in flight, the
// hook starts a thread that takes the back-end lock and waits up to five seconds for it to get
// through.
TEST(Dispatch, ControllerRequestsRunOutsideTheBackEndMutex) {
    auto handle = std::make_shared<ScriptedControllerHandle>();
    auto scripted = std::make_unique<ScriptedBackend>();
    scripted->tun = true;
    scripted->controller_result = handle;
    SharedBackend backend(std::move(scripted));
    bool mutex_was_free = false;
    std::thread other;
    std::future<void> other_locked;
    handle->during_request = [&] {
        // Another session's back-end call, made while this request is in flight.
        std::packaged_task<void()> task([&] { backend.with_lock([](Backend&) {}); });
        other_locked = task.get_future();
        other = std::thread(std::move(task));
        mutex_was_free = other_locked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    };
    dispatch_request(backend, kValidRoute);
    // Joined after the dispatch and not inside the hook: if the mutex were held during the
    // request, a join there would never end. Here the lock is free again by then, so the test
    // fails on the flag and does not hang.
    other.join();
    EXPECT_TRUE(mutex_was_free);
}

// Stop and Recover succeed because there is nothing to stop or recover, while requests that need a
// core answer NotReady. The route check still comes first, so the refused route is Rejected here
// too. One back end serves all the rows, so none of them may change what a later one gets.
TEST(UnavailableBackend, AnswersEveryRequestWithoutACore) {
    const struct {
        Request request;
        Response response;
    } cases[] = {
        {requests::Status{}, state(ServiceState::Idle)},
        {requests::StartTun{"p"}, error(ErrorCode::NotReady)},
        {requests::Stop{}, state(ServiceState::Idle)},
        {requests::Recover{}, state(ServiceState::Idle)},
        {requests::Endpoint{}, error(ErrorCode::NotReady)},
        {requests::SelfUpdate{}, error(ErrorCode::Rejected)},
        {kValidRoute, error(ErrorCode::NotReady)},
        {kRefusedRoute, error(ErrorCode::Rejected)},
    };
    SharedBackend backend(std::make_unique<UnavailableBackend>());
    for (const auto& c : cases) EXPECT_EQ(dispatch_request(backend, c.request), c.response) << debug_form(c.request);
}

}  // namespace
}  // namespace corvent::helper
