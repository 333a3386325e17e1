#include "corvent/login/auth_call.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "corvent/base/crypto.hpp"

namespace corvent::login {
namespace {

// Shared by the caller, the worker and the timer, so that whichever ends last frees it.
struct LimitedRun {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    bool limit_passed = false;
    std::stop_source call_stop;
    std::stop_source timer_stop;
};

struct RequestStop {
    std::stop_source source;
    void operator()() { source.request_stop(); }
};

void start_worker(const std::shared_ptr<LimitedRun>& run, std::function<void(std::stop_token)> body) {
    auto work = [run, body = std::move(body)]() mutable {
        body(run->call_stop.get_token());
        // The caller may end the process as soon as it has the result.
        crypto::release_thread_state();
        {
            std::lock_guard lock(run->mutex);
            run->finished = true;
        }
        run->changed.notify_all();
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        work();  // no thread to be had: the call runs here, without the limit
    }
}

void start_timer(const std::shared_ptr<LimitedRun>& run, MonotonicClock::time_point deadline,
                 std::shared_ptr<MonotonicClock> clock) {
    auto wait = [run, deadline, clock = std::move(clock)] {
        if (!clock->wait_until(deadline, run->timer_stop.get_token())) return;
        {
            std::lock_guard lock(run->mutex);
            run->limit_passed = true;
        }
        run->changed.notify_all();
    };
    try {
        std::thread(std::move(wait)).detach();
    } catch (const std::system_error&) {
        // No timer: the caller waits for the call itself.
    }
}

}  // namespace

bool run_until(std::function<void(std::stop_token)> body, MonotonicClock::time_point deadline,
               const std::shared_ptr<MonotonicClock>& clock, std::stop_token cancel) {
    if (deadline == MonotonicClock::time_point::max()) {
        body(std::move(cancel));  // no limit: the call's own cancellation is all there is
        return true;
    }
    auto run = std::make_shared<LimitedRun>();
    const std::stop_callback forward_cancel(cancel, RequestStop{run->call_stop});
    start_timer(run, deadline, clock);
    start_worker(run, std::move(body));

    std::unique_lock lock(run->mutex);
    run->changed.wait(lock, [&] { return run->finished || run->limit_passed; });
    // A result that is there when the limit is seen wins.
    const bool finished = run->finished;
    lock.unlock();
    run->timer_stop.request_stop();
    if (!finished) run->call_stop.request_stop();
    return finished;
}

LoginError login_error_from_auth(const auth::AuthError& error) {
    using A = auth::AuthError::Kind;
    using L = LoginError::Kind;
    switch (error.kind) {
        case A::Cancelled: return LoginError::of(L::Cancelled);
        case A::Timeout: return LoginError::of(L::Timeout);
        case A::Network: return LoginError::of(L::Network);
        case A::HttpStatus:
            return LoginError::of(error.status == 401 || error.status == 403 ? L::AuthRejected : L::Network);
        case A::ServerMessage: return LoginError::server_message(error.message);
        case A::InvalidJson:
        case A::NotAnObject: return LoginError::of(L::InvalidResponse);
        case A::InvalidResponse: return LoginError::of(L::AuthRejected);
        case A::RequestBuild: return LoginError::of(L::InvalidResponse);
    }
    return LoginError::of(L::InvalidResponse);
}

}  // namespace corvent::login
