/*
 * Runs a blocking backend call against a time limit and checks who wins when the result, the limit
 * and a cancellation compete. login_call wraps the scripted backend as a callable taking a stop
 * token, call_auth_backend runs it, and auth_outcome turns an empty result or a backend error into
 * a LoginError. The order of events is forced rather than timed: a closed backend gate holds the
 * call back, and a hook on the fake clock's sleep holds the timer back. The last tests use
 * call_until directly, with the real steady clock and without a deadline.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "corvent/auth/testing/scripted_auth_backend.hpp"
#include "corvent/login/auth_call.hpp"
#include "corvent/runtime/testing/fake_clock.hpp"

namespace corvent::login {
namespace {

using auth::AuthError;
using auth::LoginCredentials;
using auth::PanelLoginOutcome;
using auth::testing::ScriptedAuthBackend;
using runtime::testing::FakeClock;
using namespace std::chrono_literals;

// Measured on the fake clock, so reaching this limit costs the tests no real time.
constexpr auto kLimit = 75s;

PanelLoginOutcome outcome(std::string_view token) {
    PanelLoginOutcome result;
    result.token = secret::SecretText(token);
    result.document = json::Json::object();
    return result;
}

// The backend is captured by reference, so it has to outlive the call, including one that was
// abandoned at the limit and still runs in the background.
AuthCall<PanelLoginOutcome> login_call(ScriptedAuthBackend& backend) {
    return [&backend](std::stop_token token) {
        return backend.login(LoginCredentials{"partner", "device", "windows", "1.0.25", "a@b.c", {}}, token);
    };
}

// Holds the limit's timer at its deadline until released, so the call decides the race.
struct HeldTimer {
    std::promise<void> release;
    // A promise gives out its future once; sharing it lets more than one sleep wait at the gate
    // and keeps the lambda copyable.
    HeldTimer(FakeClock& clock) {
        clock.on_sleep([gate = release.get_future().share()] { gate.wait(); });
    }
    // Frees a sleep that still waits at the gate. The tests declare this object after their clock,
    // so it runs before their hold on the clock ends.
    ~HeldTimer() { release.set_value(); }
};

TEST(CallAuthBackend, ResultBeforeTheLimitIsReturnedWithItsErrorMapped) {
    struct Case {
        std::expected<PanelLoginOutcome, AuthError> answer;
        std::expected<std::string, std::string> expected;  // the token, or the error's code word
    };
    const Case cases[] = {
        {outcome("t-1"), "t-1"},
        {std::unexpected(AuthError::http_status(403)), std::unexpected("auth_rejected")},
        {std::unexpected(AuthError::server_message("密码错误")), std::unexpected("密码错误")},
        {std::unexpected(AuthError::of(AuthError::Kind::Timeout)), std::unexpected("timeout")},
    };
    for (const Case& c : cases) {
        auto clock = std::make_shared<FakeClock>();
        HeldTimer held(*clock);
        ScriptedAuthBackend backend;
        backend.script_login(c.answer);

        // The timer is held, so the limit cannot cut in and the scripted answer decides. A 403
        // becomes "auth_rejected", for example, while a server message passes through as its own
        // text.
        auto result = auth_outcome<PanelLoginOutcome>(call_auth_backend(login_call(backend), kLimit, clock));
        if (c.expected) {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->token, secret::SecretText(*c.expected));
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(login_error_code(result.error()), c.expected.error());
        }
        ASSERT_EQ(backend.calls().size(), 1u);
        EXPECT_EQ(backend.calls()[0].credentials->account, "a@b.c");
        EXPECT_EQ(backend.cancelled_count(), 0u);
    }
}

// The closed gate keeps the backend from answering while nothing holds the timer, so the limit
// must win. The empty result means abandoned, and auth_outcome reads it as Timeout.
TEST(CallAuthBackend, LimitGivesTimeoutAndCancelsTheAbandonedCall) {
    auto clock = std::make_shared<FakeClock>();
    ScriptedAuthBackend backend;
    backend.script_login(outcome("too late"));
    backend.close_gate();

    auto result = call_auth_backend(login_call(backend), kLimit, clock);
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(auth_outcome<PanelLoginOutcome>(std::move(result)).error(), LoginError::of(LoginError::Kind::Timeout));
    // Sleeps are recorded by their deadline: a single entry at the origin plus 75 seconds shows
    // one wait to the limit and no polling.
    EXPECT_EQ(clock->sleeps(), std::vector{FakeClock::origin() + kLimit});
    // The abandoned call sees its token fire and ends in the background.
    backend.wait_for_cancelled(1);
}

TEST(CallAuthBackend, ResultReadyAtTheLimitWins) {
    auto clock = std::make_shared<FakeClock>();
    ScriptedAuthBackend backend;
    backend.script_login(outcome("just in time"));
    backend.close_gate();

    // The call finishes while the timer stands at its deadline.
    std::promise<void> returned;
    // Set before the gate opens, so it is already written when the backend can first answer.
    std::optional<FakeClock::time_point> finished_at;
    clock->on_sleep([&, done = returned.get_future().share()] {
        finished_at = clock->now();
        backend.open_gate();
        done.wait();
    });
    // The promise is fulfilled only after call_auth_backend has returned. The timer's hook waits
    // for that, so the sleep cannot end before the call's result has been taken.
    auto pending = std::async(std::launch::async, [&] {
        auto result = call_auth_backend(login_call(backend), kLimit, clock);
        returned.set_value();
        return result;
    });
    auto result = pending.get();
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->token, secret::SecretText("just in time"));
    EXPECT_EQ(finished_at, FakeClock::origin() + kLimit);
}

TEST(CallAuthBackend, TheOperationsTokenCancelsTheCall) {
    auto clock = std::make_shared<FakeClock>();
    HeldTimer held(*clock);
    ScriptedAuthBackend backend;
    backend.close_gate();
    std::stop_source operation;

    auto pending = std::async(std::launch::async, [&] {
        return call_auth_backend(login_call(backend), kLimit, clock, operation.get_token());
    });
    // The stop has to come while the backend is inside the call; without this wait it could be
    // requested before the call had begun.
    backend.wait_for_calls(1);
    operation.request_stop();
    auto result = pending.get();
    ASSERT_TRUE(result.has_value()) << "a cancelled call answers; it is not abandoned";
    EXPECT_EQ(auth_outcome<PanelLoginOutcome>(std::move(result)).error(),
              LoginError::of(LoginError::Kind::Cancelled));
}

// The deadline is a real hour away, so a wait that did not end with the result would be plain to
// see.
TEST(CallUntil, OnTheSteadyClockAnEarlyResultEndsTheWait) {
    const auto clock = runtime::steady_clock_source();
    auto result = call_until<int>([](std::stop_token) { return 7; }, clock->now() + 1h, clock);
    EXPECT_EQ(result, 7);
}

// time_point::max() stands for no deadline: the clock is not asked to sleep and no other thread is
// used. A stop requested beforehand does not keep the call from running; the call sees it through
// its token.
TEST(CallUntil, WithoutADeadlineTheCallRunsOnTheCallersThread) {
    const auto clock = std::make_shared<FakeClock>();
    std::stop_source cancel;
    cancel.request_stop();
    auto result = call_until<std::pair<std::thread::id, bool>>(
        [](std::stop_token token) { return std::pair{std::this_thread::get_id(), token.stop_requested()}; },
        MonotonicClock::time_point::max(), clock, cancel.get_token());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->first, std::this_thread::get_id());
    EXPECT_TRUE(result->second);
    EXPECT_TRUE(clock->sleeps().empty());
}

}  // namespace
}  // namespace corvent::login
