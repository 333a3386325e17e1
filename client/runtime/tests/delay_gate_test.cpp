/*
 * Exercises the gate that ties delay tests to the life of a connection. Reopening it starts a
 * period in which it hands out cancellation tokens; closing it, or reopening it again, cancels the
 * tokens of the period before. A counted set of permits limits how many tests run at once, and a
 * waiter for one gives up when its token is cancelled.
 */
#include "corvent/client_runtime/delay_gate.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace corvent::client_runtime {
namespace {

constexpr std::string_view kRefused = "delay test cancelled because the connection changed";

TEST(DelayGate, StartsClosedAndRefusesTokens) {
    DelayGate gate;
    EXPECT_FALSE(gate.is_open());
    const auto token = gate.token();
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), kRefused);
}

TEST(DelayGate, ClosingFiresEveryTokenTakenBeforeAndRefusesNewOnes) {
    DelayGate gate;
    gate.reopen();
    auto first = gate.token();
    auto second = gate.token();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(first->is_cancelled());
    EXPECT_FALSE(*first == *second);  // each test gets a child of its own
    second->cancel();                 // one test ending does not end the others
    EXPECT_FALSE(first->is_cancelled());

    gate.close();
    EXPECT_TRUE(first->is_cancelled());
    EXPECT_FALSE(gate.is_open());
    EXPECT_EQ(gate.token().error(), kRefused);
    gate.close();  // closing twice (connect does) is harmless
    EXPECT_FALSE(gate.token());
}

TEST(DelayGate, ReopenCancelsTheOldTokenAndHandsOutAFreshOne) {
    DelayGate gate;
    gate.reopen();
    auto old_child = gate.token();
    ASSERT_TRUE(old_child);
    // No close comes between the two calls: reopening an open gate must end the earlier period by
    // itself.
    gate.reopen();
    EXPECT_TRUE(old_child->is_cancelled());
    auto new_child = gate.token();
    ASSERT_TRUE(new_child);
    EXPECT_FALSE(new_child->is_cancelled());

    gate.close();
    gate.reopen();
    auto after_close = gate.token();
    ASSERT_TRUE(after_close);
    EXPECT_FALSE(after_close->is_cancelled());
    // Reopening does not revive a token that the close cancelled.
    EXPECT_TRUE(new_child->is_cancelled());
}

TEST(DelayGate, SixTestsRunAtOnceAndClosingEndsTheWaitOfTheSeventh) {
    DelayGate gate;
    gate.reopen();
    // The vector keeps the permits to the end of the test, so none comes free for the waiter
    // below.
    std::vector<SemaphorePermit> running;
    while (auto permit = gate.permits().try_acquire()) running.push_back(std::move(*permit));
    EXPECT_EQ(running.size(), 6u);

    auto token = gate.token();
    ASSERT_TRUE(token);
    std::optional<SemaphorePermit> seventh;
    // The close may come before or after the wait begins. Both orders must end without a permit,
    // because a requested stop stays requested.
    std::jthread waiter([&] { seventh = gate.permits().acquire(token->stop_token()); });
    gate.close();
    // Joined before `seventh` is read, as the thread writes it without a lock.
    waiter.join();
    EXPECT_FALSE(seventh);
}

}  // namespace
}  // namespace corvent::client_runtime
