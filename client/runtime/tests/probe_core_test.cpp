// The probe core while no connection runs: one core shared by concurrent
// offline tests, replaced for a changed profile, stopped 91 s after its last
// use on the state's clock, and stopped by a connect that waited for its
// start.
#include <gtest/gtest.h>

#include <future>

#include "corvent/testing/process_alive.hpp"
#include "delay_test_support.hpp"
#include "standin_harness.hpp"

namespace corvent::client_runtime {
namespace {

using namespace std::chrono_literals;

TEST(ProfileFingerprint, IsSipHash13WithZeroKeysOverLengthAndText) {
    // Reference values from an independent SipHash-1-3 (zero keys) over the
    // 8-byte little-endian length followed by the text.
    const struct {
        std::string text;
        std::uint64_t fingerprint;
    } cases[] = {
        {"", 0xbd60acb658c79e45ULL},
        {"abcdefgh", 0xc1a21d009ceb0ef5ULL},
        {"proxies: []\n", 0x86e4ecf80df57d46ULL},
        {"\xc3\xa9\xe8\x8a\x82\xe7\x82\xb9", 0x6f902ba4e5f649b1ULL},
    };
    for (const auto& c : cases) EXPECT_EQ(profile_fingerprint(c.text), c.fingerprint) << c.text;
}

class ProbeCoreTest : public DelayStateTest {};

TEST_F(ProbeCoreTest, ConcurrentOfflineTestsShareOneProbeCore) {
    auto first = std::async(std::launch::async, [&] { return test_delay("hk-1"); });
    auto second = std::async(std::launch::async, [&] { return test_delay("jp-1"); });
    const auto hk = first.get();
    const auto jp = second.get();
    ASSERT_TRUE(hk) << hk.error();
    ASSERT_TRUE(jp) << jp.error();
    EXPECT_EQ(*hk, (mihomo::NodeDelay{"hk-1", 20}));
    EXPECT_EQ(*jp, (mihomo::NodeDelay{"jp-1", 30}));
    EXPECT_EQ(launcher->pids().size(), 1u);
    EXPECT_TRUE(state->probe_core().holds_core());
    // Offline results are not kept.
    EXPECT_FALSE(state->cached_delay("hk-1"));
}

TEST_F(ProbeCoreTest, AChangedProfileReplacesTheProbeCore) {
    ASSERT_TRUE(test_delay("hk-1"));
    // A refresh committed a profile in which hk-1 answers more slowly.
    std::string changed(kStandinProfile);
    changed.replace(changed.find("x-standin-delay: 20"), 19, "x-standin-delay: 45");
    login.answer = std::optional<RuntimeProfile>(standin_profile(changed));

    const auto measured = test_delay("hk-1");
    ASSERT_TRUE(measured) << measured.error();
    EXPECT_EQ(measured->delay_ms, 45u);
    const auto pids = launcher->pids();
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_FALSE(corvent::testing::still_alive_after(pids[0], 10s));
    EXPECT_TRUE(state->probe_core().holds_core());
}

TEST_F(ProbeCoreTest, StopsNinetyOneSecondsAfterItsLastUse) {
    ASSERT_TRUE(test_delay("hk-1"));
    clock->advance(30s);
    ASSERT_TRUE(test_delay("hk-1"));
    ASSERT_EQ(launcher->pids().size(), 1u) << "a use within 90 s keeps the core";

    // Past the first use's idle check, 90 s after the last use: still running.
    clock->advance(90s);
    EXPECT_TRUE(state->probe_core().holds_core());

    clock->advance(1s);
    ASSERT_TRUE(eventually([&] { return !state->probe_core().holds_core(); }))
        << "the idle task did not stop the core 91 s after its last use";
    EXPECT_FALSE(corvent::testing::still_alive_after(launcher->pids()[0], 10s));

    clock->advance(9s);
    const auto measured = test_delay("hk-1");
    ASSERT_TRUE(measured) << measured.error();
    EXPECT_EQ(launcher->pids().size(), 2u);
}

TEST_F(ProbeCoreTest, ADeadProbeCoreIsReplacedAtTheNextUse) {
    ASSERT_TRUE(test_delay("hk-1"));
    const auto probe = probe_controller();
    ASSERT_TRUE(probe);
    const std::string body = R"({"code":3})";
    (void)standin::testing::raw_exchange(probe->first, "POST /x-standin/exit HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                       "Authorization: Bearer " + probe->second +
                                                       "\r\nContent-Length: " + std::to_string(body.size()) +
                                                       "\r\n\r\n" + body);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(state->probe_core().mutex);
        return !state->probe_core().core->process->is_running();
    }));

    const auto measured = test_delay("jp-1");
    ASSERT_TRUE(measured) << measured.error();
    EXPECT_EQ(launcher->pids().size(), 2u);
}

TEST_F(ProbeCoreTest, AConnectWaitingForAProbeCoreStartStopsIt) {
    launcher->hold_next_start();
    auto testing = std::async(std::launch::async, [&] { return test_delay("hk-1"); });
    ASSERT_TRUE(launcher->wait_until_held());
    auto connecting =
        std::async(std::launch::async, [&] { return state->connect(ConnectRequest{}, standin_profile()); });
    // Connect holds the operation lock from before it stops the probe core
    // until it is connected.
    ASSERT_TRUE(eventually([&] {
        std::unique_lock operations(state->shared()->operation_lock, std::try_to_lock);
        return !operations.owns_lock();
    }));
    launcher->release();

    const auto connected = connecting.get();
    const auto measured = testing.get();
    ASSERT_TRUE(connected) << connected.error().to_json().dump();
    EXPECT_TRUE(connected->phase.is(runtime::RuntimePhase::Kind::Connected));
    // The offline test has its own answer: a delay, or the failure of a core
    // that went away under it.
    if (!measured) {
        EXPECT_EQ(measured.error(), mihomo::ControllerError::unavailable().display());
    }
    EXPECT_FALSE(state->probe_core().holds_core());
    const auto pids = launcher->pids();
    ASSERT_EQ(pids.size(), 2u) << "the probe core, then the connection's core";
    EXPECT_FALSE(corvent::testing::still_alive_after(pids[0], 10s));
}

}  // namespace
}  // namespace corvent::client_runtime
