/*
 * Tests deadlines on blocking pipe calls from the inside out. First comes the pure wait
 * calculation, then a list passed over with a fixed clock, then the registry whose watchdog runs
 * on real time, and last a whole request and reply exchange. A passed deadline cancels the blocked
 * call again and again until its owner finishes it, and finish() tells whether it had fired.
 * Cancellations arrive on another thread, so the helpers here guard their state with a mutex and
 * let tests wait for conditions.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "corvent/base/json.hpp"
#include "corvent/helper/deadline.hpp"
#include "corvent/helper/exchange.hpp"
#include "corvent/helper/testing/memory_stream.hpp"

namespace corvent::helper {
namespace {

using namespace std::chrono_literals;
using testing::frame_of;
using testing::MemoryStream;

// Generous: these wait for conditions, never measure speed.
constexpr auto kPatience = 20s;

// Counts the watchdog's cancellations and lets a test wait for them.
class CountingCanceller final : public CallCanceller {
public:
    void cancel() override {
        {
            std::lock_guard lock(mutex_);
            ++count_;
            // The action runs with the mutex held, so it must not call back into this object: the
            // mutex is not recursive and the call would block for good.
            if (on_cancel_) on_cancel_();
        }
        changed_.notify_all();
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // Waits for at least the given count, since the watchdog may cancel again before the test
    // wakes. It returns false once kPatience is over, so a missing cancellation fails the test
    // instead of hanging it.
    bool wait_for_count(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return count_ >= count; });
    }
    // Takes the lock because a watchdog may already be cancelling on its own thread.
    void on_cancel(std::function<void()> action) {
        std::lock_guard lock(mutex_);
        on_cancel_ = std::move(action);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
    std::function<void()> on_cancel_;
};

// The canceller handed to a registry, which shares it with the test.
class SharedCanceller final : public CallCanceller {
public:
    explicit SharedCanceller(std::shared_ptr<CountingCanceller> target) : target_(std::move(target)) {}
    void cancel() override { target_->cancel(); }

private:
    std::shared_ptr<CountingCanceller> target_;
};

// With nothing pending there is no time to wait for. After a cancellation the wait is 25 ms, even
// if the next deadline is 5 s away, so the cancelled call is soon tried again. Otherwise it is the
// time left, held between zero and one second: 5 s gives 1 s, 300 ms stays as it is, and a
// deadline 10 ms ago gives 0.
TEST(WatchdogWait, FollowsTheEarliestDeadlineButWakesAtLeastOnceASecond) {
    const auto now = DeadlineClock::now();
    const struct {
        const char* name;
        bool cancelled_any;
        std::optional<DeadlineClock::duration> earliest_in;
        std::optional<DeadlineClock::duration> wait;
    } cases[] = {
        {"nothing pending", false, std::nullopt, std::nullopt},
        {"cancelled, nothing else", true, std::nullopt, 25ms},
        {"cancelled, more later", true, 5s, 25ms},
        {"far deadline", false, 5s, 1s},
        {"deadline in exactly a second", false, 1s, 1s},
        {"deadline within the second", false, 300ms, 300ms},
        {"deadline passed meanwhile", false, -10ms, 0ms},
    };
    for (const auto& c : cases) {
        std::optional<DeadlineClock::time_point> earliest;
        if (c.earliest_in) earliest = now + *c.earliest_in;
        EXPECT_EQ(watchdog_wait(c.cancelled_any, earliest, now), c.wait) << c.name;
    }
}

// Each pass is given the same now_, so the results depend on the offsets alone and not on how fast
// the test runs.
class DeadlineListTest : public ::testing::Test {
protected:
    std::shared_ptr<CountingCanceller> add(std::uint64_t id, DeadlineClock::duration in) {
        auto canceller = std::make_shared<CountingCanceller>();
        // The flag is shared with the list entry, which sets it when the deadline fires; flags_
        // keeps them in the order the entries were added.
        flags_.push_back(std::make_shared<std::atomic<bool>>(false));
        list_.add({id, canceller, flags_.back(), now_ + in});
        return canceller;
    }

    const DeadlineClock::time_point now_ = DeadlineClock::now();
    DeadlineList list_;
    std::vector<std::shared_ptr<std::atomic<bool>>> flags_;
};

TEST_F(DeadlineListTest, CancelsWhatIsDueAtEveryPassUntilItsOwnerRemovesIt) {
    const auto overdue = add(1, -1s);
    const auto due_now = add(2, 0s);
    const auto soon = add(3, 200ms);
    const auto later = add(4, 2s);

    // Entries 1 and 2 are due, since a deadline exactly at now_ counts as passed. The earliest
    // time reported is that of entry 3, the nearest one not yet due.
    auto pass = list_.pass(now_);
    EXPECT_TRUE(pass.cancelled_any);
    EXPECT_EQ(pass.earliest, now_ + 200ms);
    EXPECT_EQ((std::vector{overdue->count(), due_now->count(), soon->count(), later->count()}),
              (std::vector{1, 1, 0, 0}));
    EXPECT_TRUE(flags_[0]->load());
    EXPECT_FALSE(flags_[2]->load());

    // After these calls entry 1 is gone, entry 4 is due at once and entry 3 keeps its 200 ms,
    // because bring_forward ignores a later time. The second pass therefore cancels entry 2 again
    // and entry 4 for the first time.
    list_.remove(1);
    list_.bring_forward(4, now_);
    list_.bring_forward(3, now_ + 1h);  // never later than it was
    pass = list_.pass(now_);

    EXPECT_EQ((std::vector{overdue->count(), due_now->count(), soon->count(), later->count()}),
              (std::vector{1, 2, 0, 1}));
    EXPECT_EQ(pass.earliest, now_ + 200ms);
    // Cancelling does not take an entry out: 2 and 4 are still listed beside 3, and only the
    // removed one is missing.
    EXPECT_EQ(list_.size(), 3u);
}

TEST_F(DeadlineListTest, APassWithNothingDueCancelsNothing) {
    const auto later = add(1, 1s);
    const auto pass = list_.pass(now_);
    EXPECT_FALSE(pass.cancelled_any);
    EXPECT_EQ(pass.earliest, now_ + 1s);
    EXPECT_EQ(later->count(), 0);
}

// The registry is a member while the deadlines are locals of each test, so the deadlines are
// destroyed before the registry they belong to.
class DeadlineRegistryTest : public ::testing::Test {
protected:
    IoDeadline arm(const std::shared_ptr<CountingCanceller>& canceller, DeadlineClock::duration timeout) {
        return IoDeadline::arm(registry_, std::make_unique<SharedCanceller>(canceller), timeout);
    }

    DeadlineRegistry registry_{"deadline-test"};
};

TEST_F(DeadlineRegistryTest, PassedDeadlineIsCancelledAgainUntilItsOwnerFinishes) {
    const auto canceller = std::make_shared<CountingCanceller>();
    auto deadline = arm(canceller, 30ms);

    // One cancellation could come too early, before the call it is meant for has blocked, so the
    // watchdog has to repeat it. Three show that it does.
    ASSERT_TRUE(canceller->wait_for_count(3));
    EXPECT_TRUE(deadline.finish());

    const int after_finish = canceller->count();
    // Several times the 25 ms between repeats, so a watchdog still holding the entry would show up
    // in the count.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(canceller->count(), after_finish);
    EXPECT_EQ(registry_.pending(), 0u);
}

TEST_F(DeadlineRegistryTest, EachDeadlineFiresByItself) {
    const auto quick = std::make_shared<CountingCanceller>();
    const auto slow = std::make_shared<CountingCanceller>();
    // The distant deadline is armed first, so the watchdog has to take up the nearer one that
    // arrives later.
    auto slow_deadline = arm(slow, 1h);
    auto quick_deadline = arm(quick, 20ms);

    ASSERT_TRUE(quick->wait_for_count(1));
    EXPECT_TRUE(quick_deadline.finish());
    EXPECT_EQ(slow->count(), 0);
    EXPECT_FALSE(slow_deadline.finish());
}

TEST_F(DeadlineRegistryTest, DeadlineFinishedInTimeNeverFires) {
    const auto canceller = std::make_shared<CountingCanceller>();
    auto deadline = arm(canceller, 1h);
    EXPECT_TRUE(deadline.guarded());
    EXPECT_EQ(registry_.pending(), 1u);
    EXPECT_FALSE(deadline.finish());
    // Finishing twice is harmless and gives the same answer.
    EXPECT_FALSE(deadline.finish());
    EXPECT_EQ(registry_.pending(), 0u);
    EXPECT_EQ(canceller->count(), 0);
}

TEST_F(DeadlineRegistryTest, ExpiredDeadlineFiresAtOnce) {
    const auto canceller = std::make_shared<CountingCanceller>();
    auto deadline = arm(canceller, 1h);
    // Moves the deadline from an hour away to now; finish() then reports it as fired, just as if
    // the time had run out.
    deadline.expire();
    ASSERT_TRUE(canceller->wait_for_count(1));
    EXPECT_TRUE(deadline.finish());
}

TEST_F(DeadlineRegistryTest, MovedDeadlineIsFinishedOnceByItsLastOwner) {
    const auto canceller = std::make_shared<CountingCanceller>();
    std::optional<IoDeadline> first(arm(canceller, 1h));
    IoDeadline second = std::move(*first);
    // Destroys the moved-from deadline. It must not take the registry entry with it, or the call
    // now guarded by the second one would lose its watchdog.
    first.reset();
    EXPECT_EQ(registry_.pending(), 1u);
    EXPECT_TRUE(second.guarded());
    EXPECT_FALSE(second.finish());
    EXPECT_EQ(registry_.pending(), 0u);
}

// Has no registry behind it, so expire() has nothing to bring forward and finish() reports that
// nothing fired.
TEST(IoDeadline, UnguardedNeverFires) {
    auto deadline = IoDeadline::unguarded();
    EXPECT_FALSE(deadline.guarded());
    deadline.expire();
    EXPECT_FALSE(deadline.finish());
}

// A pipe whose reads block until the watchdog cancels them; then the read
// either fails as a cancelled call does or, when `reply` is set, returns it
// as if it had arrived at the last moment.
class BlockingStream final : public ByteStream {
public:
    explicit BlockingStream(std::optional<std::string> reply = std::nullopt) : reply_(std::move(reply)) {}

    void cancel() {
        {
            std::lock_guard lock(mutex_);
            // Stays set, so reads after the first cancellation no longer block and a reply can be
            // fetched in several pieces.
            cancelled_ = true;
        }
        changed_.notify_all();
    }

    std::expected<std::size_t, StreamError> read_some(std::span<char> buffer) override {
        std::unique_lock lock(mutex_);
        // Gives up after kPatience, so a watchdog that never fires can't leave the test hanging.
        if (!changed_.wait_for(lock, kPatience, [&] { return cancelled_; })) {
            return std::unexpected(StreamError{StreamError::Kind::Failed, "ReadFile", 1460});
        }
        if (!reply_ || reply_->empty()) return std::unexpected(StreamError{StreamError::Kind::Failed, "ReadFile", 995});
        // Hands out no more than the buffer holds and keeps the rest, so a reader can take the
        // frame's length first and its body afterwards.
        const std::size_t count = std::min(buffer.size(), reply_->size());
        std::copy_n(reply_->data(), count, buffer.data());
        reply_->erase(0, count);
        return count;
    }
    std::expected<void, StreamError> write_all(std::string_view data) override {
        std::lock_guard lock(mutex_);
        written_ += data;
        return {};
    }
    // Locked because a test polls it from a second thread while the exchange is writing.
    std::string written() const {
        std::lock_guard lock(mutex_);
        return written_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool cancelled_ = false;
    std::optional<std::string> reply_;
    std::string written_;
};

std::string state_frame() {
    return frame_of(*json::dump_compact(response_to_json(responses::State{ServiceState::TunActive})));
}

// Input that ends before the first byte is Closed, while input that ends within the length is
// Truncated. That row passes the size 2 explicitly, because its zero byte would end the string
// early. A status request is valid JSON but no response, so it is Malformed. The request goes out
// in all rows, whatever comes back, and the stream is never flushed.
TEST(Exchange, ReturnsTheReplyOrHowTheFrameFailed) {
    const struct {
        const char* name;
        std::string input;
        ExchangeOutcome outcome;
    } cases[] = {
        {"reply", state_frame(), responses::State{ServiceState::TunActive}},
        {"closed before a reply", "", std::unexpected(ExchangeError{FrameError{FrameError::Kind::Closed}})},
        {"closed inside the length", std::string("\x05\x00", 2),
         std::unexpected(ExchangeError{FrameError{FrameError::Kind::Truncated}})},
        {"not a reply", frame_of(R"({"type":"status"})"),
         std::unexpected(ExchangeError{FrameError{FrameError::Kind::Malformed}})},
    };
    for (const auto& c : cases) {
        MemoryStream stream(c.input);
        EXPECT_EQ(exchange_with_deadline(stream, requests::Status{}, IoDeadline::unguarded()), c.outcome) << c.name;
        EXPECT_EQ(stream.written(), frame_of(R"({"type":"status"})")) << c.name;
        EXPECT_EQ(stream.flushes(), 0u) << c.name;
    }
}

class DeadlineExchangeTest : public ::testing::Test {
protected:
    IoDeadline arm_on(BlockingStream& stream, DeadlineClock::duration timeout) {
        const auto canceller = std::make_shared<CountingCanceller>();
        // Holds the stream by reference, so the stream has to outlive the deadline. The tests
        // declare the stream first and pass the deadline straight into the exchange.
        canceller->on_cancel([&stream] { stream.cancel(); });
        return IoDeadline::arm(registry_, std::make_unique<SharedCanceller>(canceller), timeout);
    }

    DeadlineRegistry registry_{"deadline-test"};
};

// The cancelled read itself fails with Kind::Failed; because the deadline had fired, the caller
// sees TimedOut instead of that stream error.
TEST_F(DeadlineExchangeTest, SilentPeerEndsAsTimedOut) {
    BlockingStream stream;
    EXPECT_EQ(exchange_with_deadline(stream, requests::Status{}, arm_on(stream, 30ms)),
              std::unexpected(ExchangeError{TimedOut{}}));
}

// The read succeeds with a complete frame, but only after the cancellation. The fired deadline
// outweighs it, so a caller never gets a reply once its time is up.
TEST_F(DeadlineExchangeTest, ReplyArrivingAsTheDeadlineFiresIsDropped) {
    BlockingStream stream(state_frame());
    EXPECT_EQ(exchange_with_deadline(stream, requests::Status{}, arm_on(stream, 30ms)),
              std::unexpected(ExchangeError{TimedOut{}}));
}

// The deadline is an hour away and the read returns only when cancelled, so a prompt end shows
// that the stop request reaches the blocked call.
TEST_F(DeadlineExchangeTest, StopRequestEndsTheExchangeBeforeItsDeadline) {
    BlockingStream stream;
    std::stop_source stop;
    std::thread stopper([&] {
        // Stops once the request is out, while the reply is awaited.
        for (int i = 0; i < 2000 && stream.written().empty(); ++i) std::this_thread::sleep_for(10ms);
        stop.request_stop();
    });
    const auto outcome = exchange_with_deadline(stream, requests::Status{}, arm_on(stream, 1h), stop.get_token());
    // The thread uses the stream and the stop source, both locals of this test, so it has to end
    // before they do.
    stopper.join();
    EXPECT_EQ(outcome, std::unexpected(ExchangeError{TimedOut{}}));
    EXPECT_EQ(registry_.pending(), 0u);
}

// The stop is requested before the call, so the exchange has to look at the token before it
// writes; otherwise the service could act on a request nobody waits for.
TEST_F(DeadlineExchangeTest, StoppedCallerWritesNothing) {
    BlockingStream stream;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(exchange_with_deadline(stream, requests::Status{}, arm_on(stream, 1h), stop.get_token()),
              std::unexpected(ExchangeError{TimedOut{}}));
    EXPECT_TRUE(stream.written().empty());
}

}  // namespace
}  // namespace corvent::helper
