/*
 * Runs small flows through run_account_operation and checks what the caller gets back and what
 * stays in the slot. A Guard bundles the slot, the epoch and a fake clock that the flow and the
 * test share. Flows that reach a panel or subscription call are held there by a closed gate, so a
 * cancel or the time limit has to end them. The last tests cover the commit: a sign-out before it
 * refuses it, while a limit that passes during it changes nothing.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "corvent/auth/testing/scripted_auth_backend.hpp"
#include "corvent/login/operation_guard.hpp"
#include "corvent/login/testing/scripted_subscription_fetcher.hpp"
#include "corvent/runtime/testing/fake_clock.hpp"

namespace corvent::login {
namespace {

using auth::testing::ScriptedAuthBackend;
using runtime::testing::FakeClock;
using namespace std::chrono_literals;
using Kind = LoginError::Kind;
using Flow = std::function<std::expected<std::string, LoginError>(const OperationRun&)>;

constexpr auto kLoginLimit = 75s;

struct Guard {
    OperationSlot slot;
    OperationEpoch epoch;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();

    // Errors arrive here already turned into their text, so the tests compare strings and not
    // LoginError values.
    std::expected<std::string, std::string> run(std::string_view id, const Flow& flow,
                                                std::optional<MonotonicClock::duration> limit = kLoginLimit) {
        return run_account_operation<std::string>(slot, id, limit, clock, flow);
    }
    void sign_out() {
        // The hold stays in scope until the function returns, so the order is slot first, then
        // epoch, with the slot still held while the epoch rises.
        auto held = slot.hold();
        held.clear_and_cancel();
        epoch.lock().raise();
    }
};

// The slot is read inside the flow and again after the run, once for success, once for an error
// with a code word and once for a panel message, which must come through unchanged.
TEST(RunAccountOperation, EndsTheOperationWhicheverWayTheFlowLeaves) {
    struct Case {
        std::expected<std::string, LoginError> flow_result;
        std::expected<std::string, std::string> expected;
    };
    const Case cases[] = {
        {"done", "done"},
        {std::unexpected(LoginError::of(Kind::Profile)), std::unexpected("profile")},
        {std::unexpected(LoginError::server_message("邮箱已被使用")), std::unexpected("邮箱已被使用")},
    };
    for (const Case& c : cases) {
        Guard guard;
        std::optional<std::string> running_inside;
        auto result = guard.run("req", [&](const OperationRun&) {
            running_inside = guard.slot.running();
            // The flow returns a prepared result, so the three cases differ in nothing but how the
            // flow leaves.
            return c.flow_result;
        });
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(running_inside, "req");
        EXPECT_EQ(guard.slot.running(), std::nullopt);
    }
}

TEST(RunAccountOperation, RefusedOperationsDoNotRunTheirFlow) {
    Guard guard;
    bool ran = false;
    const Flow flow = [&](const OperationRun&) -> std::expected<std::string, LoginError> {
        ran = true;
        return "ran";
    };
    // A blank id is refused while the slot is still free, so this cannot be mistaken for the busy
    // case below.
    EXPECT_EQ(guard.run("  ", flow), std::unexpected("invalid_request"));
    // Takes the slot directly, without a flow, so that it stays occupied for the next run.
    auto other = guard.slot.begin_operation("other");
    ASSERT_TRUE(other);
    // Using the very id that is running does not join or replace that operation.
    EXPECT_EQ(guard.run("other", flow), std::unexpected("busy"));
    EXPECT_FALSE(ran);
    EXPECT_EQ(guard.slot.running(), "other");
    // The refused run must not have cancelled the holder either.
    EXPECT_FALSE(other->stop_requested());
}

TEST(RunAccountOperation, LoginCancelEndsTheFlowAtItsPanelCall) {
    Guard guard;
    ScriptedAuthBackend backend;
    backend.close_gate();
    // The flow blocks at the closed gate, so it needs its own thread while the test cancels from
    // this one.
    auto pending = std::async(std::launch::async, [&] {
        return guard.run(
            "req",
            [&](const OperationRun& run) -> std::expected<std::string, LoginError> {
                auto options = run.call_auth<auth::RegistrationOptions>(
                    [&](std::stop_token token) { return backend.guest_config(token); });
                if (!options) return std::unexpected(options.error());
                return "answered";
            },
            std::nullopt);
    });
    // Waits until the panel call has begun; cancelling earlier would test a flow that had not
    // reached its waiting point.
    backend.wait_for_calls(1);
    EXPECT_FALSE(login_cancel(guard.slot, "other"));
    EXPECT_TRUE(login_cancel(guard.slot, "req"));
    // The result is taken before the slot is checked, because get() returns after the run has
    // ended.
    EXPECT_EQ(pending.get(), std::unexpected("cancelled"));
    EXPECT_EQ(guard.slot.running(), std::nullopt);
}

TEST(RunAccountOperation, LimitAbandonsTheFlowAtItsWaitingPointAndFreesTheSlot) {
    Guard guard;
    testing::ScriptedSubscriptionFetcher fetcher;
    fetcher.close_gate();
    bool went_on = false;
    // Nothing advances the clock in this test: the fake clock's sleep up to the limit ends by
    // itself, which is what brings the timeout.
    auto result = guard.run("req", [&](const OperationRun& run) -> std::expected<std::string, LoginError> {
        auto fetched = run.wait<FetchOutcome>(
            [&](std::stop_token token) { return fetcher.fetch("https://sub.example/x", std::nullopt, token); });
        if (!fetched) return std::unexpected(fetched.error());
        went_on = true;
        return fetched->body;
    });
    EXPECT_EQ(result, std::unexpected("timeout"));
    EXPECT_FALSE(went_on);
    EXPECT_EQ(guard.slot.running(), std::nullopt);
    // One sleep is recorded, and its deadline is absolute: the origin plus 75 s.
    EXPECT_EQ(guard.clock->sleeps(), std::vector{FakeClock::origin() + kLoginLimit});
    // Abandoning the wait must also stop the fetch itself, which learns of it through its token.
    fetcher.wait_for_cancelled(1);
    EXPECT_TRUE(guard.slot.begin_operation("req"));
}

// A waiting point ends at the earlier of its own limit and the flow's. The clock is moved to 60 s
// of 75 s before the call: an own limit of 30 s would reach 90 s and is cut to 75 s, 15 s after
// the start, while 5 s ends at 65 s.
TEST(RunAccountOperation, WaitingPointsShareTheFlowsLimit) {
    struct Case {
        MonotonicClock::duration own_limit;
        MonotonicClock::duration ends_after;  // from the start of the call
    };
    // The call starts 15 s before the flow's limit.
    const Case cases[] = {{30s, 15s}, {5s, 5s}, {15s, 15s}};
    for (const Case& c : cases) {
        Guard guard;
        testing::ScriptedSubscriptionFetcher fetcher;
        fetcher.close_gate();
        auto result = guard.run("req", [&](const OperationRun& run) -> std::expected<std::string, LoginError> {
            guard.clock->advance(kLoginLimit - 15s);
            auto fetched = run.wait<FetchOutcome>(
                [&](std::stop_token token) { return fetcher.fetch("https://sub.example/x", "tag", token); },
                c.own_limit);
            if (!fetched) return std::unexpected(fetched.error());
            return "fetched";
        });
        EXPECT_EQ(result, std::unexpected("timeout"));
        const auto started = FakeClock::origin() + kLoginLimit - 15s;
        // The recorded deadline tells the cases apart, since the result is "timeout" in all three.
        EXPECT_EQ(guard.clock->sleeps(), std::vector{started + c.ends_after}) << c.own_limit.count();
        fetcher.wait_for_cancelled(1);
    }

    Guard late;
    auto after = late.run("req", [&](const OperationRun& run) -> std::expected<std::string, LoginError> {
        // The clock stands exactly on the limit, which already counts as passed. The call below
        // would answer at once, so the timeout has to come from a check made before it.
        late.clock->advance(kLoginLimit);
        auto answered = run.wait<int>([](std::stop_token) -> std::expected<int, LoginError> { return 1; });
        if (!answered) return std::unexpected(answered.error());
        return "waited past the limit";
    });
    EXPECT_EQ(after, std::unexpected("timeout"));
    EXPECT_TRUE(late.clock->sleeps().empty()) << "a passed limit is seen before the call starts";
}

TEST(RunAccountOperation, SignOutMeanwhileMakesTheCommitFailWithCancelled) {
    Guard guard;
    std::vector<std::string> written;
    auto result = guard.run("req", [&](const OperationRun& run) -> std::expected<std::string, LoginError> {
        // The epoch is remembered before the sign-out, as a flow would do before its slow work; a
        // later read would match again.
        const std::uint64_t remembered = guard.epoch.value();
        guard.sign_out();
        // Another operation may start at once, even under the same id.
        auto newer = guard.slot.begin_operation("req");
        EXPECT_TRUE(newer);
        // Both conditions fail here: the epoch has moved on and the old operation's token has been
        // stopped.
        auto commit = guard.epoch.begin_commit(remembered, run.token());
        if (!commit) return std::unexpected(commit.error());
        written.push_back("session");
        return "committed";
    });
    EXPECT_EQ(result, std::unexpected("cancelled"));
    EXPECT_TRUE(written.empty());
    // The old operation's end left the newer one in the slot.
    EXPECT_EQ(guard.slot.running(), "req");
}

TEST(RunAccountOperation, LimitNeverCutsACommit) {
    Guard guard;
    std::vector<std::string> written;
    auto result = guard.run("req", [&](const OperationRun& run) -> std::expected<std::string, LoginError> {
        // The limit is checked before the commit begins, at a moment when it has not passed.
        if (auto ready = run.checkpoint(); !ready) return std::unexpected(ready.error());
        const std::uint64_t remembered = guard.epoch.value();
        auto commit = guard.epoch.begin_commit(remembered, run.token());
        if (!commit) return std::unexpected(commit.error());
        written.push_back("secrets");
        // The clock now reads 76 s against a limit of 75 s. The flow has no waiting point after
        // this, so its own result stands and both writes happen.
        guard.clock->advance(kLoginLimit + 1s);  // the limit passes half-way through the commit
        written.push_back("profile");
        return "committed";
    });
    EXPECT_EQ(result, "committed");
    EXPECT_EQ(written, (std::vector<std::string>{"secrets", "profile"}));
    EXPECT_EQ(guard.slot.running(), std::nullopt);
}

}  // namespace
}  // namespace corvent::login
