/*
 * Checks the translations between the engine's vocabulary and the helper's: runtime phases to
 * service states, engine errors to pipe error codes, and a failed start to its line in the log.
 * The first three tests are tables over functions that touch no files. The StartFailureLog tests
 * write a real helper.log in a temporary folder and read it back, to check when the log is kept,
 * when it is begun again and when nothing is written.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corvent/base/file_tree.hpp"
#include "corvent/helper/backend_words.hpp"
#include "corvent/helper/protocol_words.hpp"

namespace corvent::helper {
namespace {

using runtime::ConnectionMode;
using runtime::RuntimeError;
using runtime::RuntimePhase;
using runtime::TunFailure;
using runtime::TunFailureKind;

// Sets the phase alone and leaves the rest of the event at its defaults, so the expected states in
// the table depend on the phase.
runtime::RuntimeEvent event_in(RuntimePhase phase) {
    runtime::RuntimeEvent event;
    event.phase = std::move(phase);
    return event;
}

// Connected maps to TunActive for the TUN mode alone; a system or local proxy connection reports
// Idle, because this service state tracks TUN. Stopping and failed also count as Idle, while
// recovery_required wins whether or not a mode is known.
TEST(ServiceStateFor, FollowsThePhaseAndOnlyTunCountsAsActive) {
    struct Case {
        RuntimePhase phase;
        ServiceState state;
    };
    const std::vector<Case> cases = {
        {RuntimePhase::disconnected(), ServiceState::Idle},
        {RuntimePhase::checking(), ServiceState::Starting},
        {RuntimePhase::starting(ConnectionMode::Tun), ServiceState::Starting},
        {RuntimePhase::starting(ConnectionMode::SystemProxy), ServiceState::Starting},
        {RuntimePhase::connected(ConnectionMode::Tun), ServiceState::TunActive},
        {RuntimePhase::connected(ConnectionMode::SystemProxy), ServiceState::Idle},
        {RuntimePhase::connected(ConnectionMode::LocalProxy), ServiceState::Idle},
        {RuntimePhase::stopping(ConnectionMode::Tun), ServiceState::Idle},
        {RuntimePhase::recovery_required(ConnectionMode::Tun, "left over"), ServiceState::RecoveryRequired},
        {RuntimePhase::recovery_required(std::nullopt, "left over"), ServiceState::RecoveryRequired},
        {RuntimePhase::failed("core died"), ServiceState::Idle},
    };
    for (const auto& c : cases) {
        // The phase word is printed on a mismatch, since the table rows carry no names.
        EXPECT_EQ(service_state_for(event_in(c.phase)), c.state) << phase_word(c.phase.kind);
    }
}

// The message is the same for each case, so a differing code can come only from the error's type,
// its kind or its recovery flag.
TunFailure tun(TunFailureKind kind, bool requires_recovery) { return {kind, "TUN 接口或默认路由未就绪", requires_recovery}; }

// In a preflight failure the recovery flag outranks the kind: Conflict with the flag set gives
// RecoveryRequired, and without it gives Conflict. The flag has no such effect on tun_not_ready,
// where Conflict with the flag set still answers NotReady. tun_health goes the other way and
// answers RecoveryRequired even with the flag clear.
TEST(ErrorCodeFor, MapsEachEngineFailureToThePipesCode) {
    struct Case {
        RuntimeError error;
        ErrorCode code;
    };
    const std::vector<Case> cases = {
        {RuntimeError::superseded(3, 4), ErrorCode::Busy},
        {RuntimeError::tun_preflight(tun(TunFailureKind::Conflict, true)), ErrorCode::RecoveryRequired},
        {RuntimeError::tun_preflight(tun(TunFailureKind::NotReady, true)), ErrorCode::RecoveryRequired},
        {RuntimeError::tun_preflight(tun(TunFailureKind::Conflict, false)), ErrorCode::Conflict},
        {RuntimeError::tun_preflight(tun(TunFailureKind::NotReady, false)), ErrorCode::NotReady},
        {RuntimeError::tun_preflight(tun(TunFailureKind::PermissionRequired, false)), ErrorCode::NotReady},
        {RuntimeError::tun_preflight(tun(TunFailureKind::Observation, false)), ErrorCode::NotReady},
        {RuntimeError::tun_not_ready(tun(TunFailureKind::NotReady, false)), ErrorCode::NotReady},
        {RuntimeError::tun_not_ready(tun(TunFailureKind::Conflict, true)), ErrorCode::NotReady},
        {RuntimeError::tun_restore(tun(TunFailureKind::RestoreRequired, true)), ErrorCode::RecoveryRequired},
        {RuntimeError::tun_health(tun(TunFailureKind::NotReady, false)), ErrorCode::RecoveryRequired},
        {RuntimeError::core_start("Mihomo readiness timed out"), ErrorCode::NotReady},
        {RuntimeError::node_preflight("node unreachable"), ErrorCode::Internal},
        {RuntimeError::proxy_apply({"refused", runtime::EndpointStatus::Inactive}), ErrorCode::Internal},
        {RuntimeError::proxy_restore({"refused", runtime::EndpointStatus::Unknown}), ErrorCode::Internal},
        {RuntimeError::core_stop("access denied"), ErrorCode::RecoveryRequired},
        {RuntimeError::recovery_required("journal kept"), ErrorCode::RecoveryRequired},
    };
    for (const auto& c : cases) EXPECT_EQ(error_code_for(c.error), c.code) << c.error.debug_form();
}

// The line holds the time in seconds, the elapsed milliseconds, the readable message and then the
// debug form after a slash. Elapsed time is cut down to whole milliseconds, not rounded: 8123 ms
// plus 999999 ns prints 8123, and 999999 ns alone prints 0.
TEST(StartFailureLine, CarriesTimeElapsedMillisecondsTextAndStructure) {
    struct Case {
        std::uint64_t seconds;
        std::chrono::nanoseconds elapsed;
        RuntimeError error;
        std::string line;
    };
    const std::vector<Case> cases = {
        {1700000000, std::chrono::milliseconds(8123) + std::chrono::nanoseconds(999999),
         RuntimeError::tun_not_ready({TunFailureKind::NotReady, "late", false}),
         "1700000000 start_tun failed after 8123 ms: TUN failed to become ready: late / "
         "TunNotReady(TunFailure { kind: NotReady, message: \"late\", requires_recovery: false })\n"},
        {0, std::chrono::nanoseconds(999999), RuntimeError::superseded(4, 5),
         "0 start_tun failed after 0 ms: request generation 4 was superseded by 5 / "
         "Superseded { requested: 4, current: 5 }\n"},
        {12, std::chrono::seconds(10), RuntimeError::tun_preflight({TunFailureKind::Conflict, "wg0", true}),
         "12 start_tun failed after 10000 ms: TUN preflight failed: wg0 / "
         "TunPreflight(TunFailure { kind: Conflict, message: \"wg0\", requires_recovery: true })\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(start_failure_line(c.seconds, c.elapsed, c.error), c.line);
}

// Gives each test an empty run folder and helpers to fill and read its helper.log. The tests pass
// a config.yaml path in that folder, and the log is expected beside it; config.yaml itself is
// never created.
class StartFailureLog : public ::testing::Test {
protected:
    void SetUp() override {
        run_ = std::filesystem::temp_directory_path() /
               ("helper-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        (void)corvent::files::remove_tree(run_);
        std::filesystem::create_directories(run_);
    }
    void TearDown() override { (void)corvent::files::remove_tree(run_); }

    std::filesystem::path log() const { return run_ / "helper.log"; }
    // Opening the stream for output truncates the file, so the log is exactly this long whatever
    // the previous case wrote. The filler is the letter x, which the expected log line does not
    // contain.
    void write_log(std::size_t bytes) const { std::ofstream(log(), std::ios::binary) << std::string(bytes, 'x'); }
    std::string read_log() const {
        std::ifstream in(log(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::filesystem::path run_;
    const RuntimeError error_ = RuntimeError::core_start("Mihomo readiness timed out");
};

// The limit is 131072 bytes, which is 128 times 1024, and it is compared with the size before the
// new line is added. A log of exactly 131072 bytes is still appended to; at 131073 the old content
// is dropped and the new line stands alone.
TEST_F(StartFailureLog, StartsAfreshOnlyPastTheLimit) {
    struct Case {
        std::size_t existing;
        bool kept;
    };
    const std::vector<Case> cases = {{0, true}, {131071, true}, {131072, true}, {131073, false}};
    for (const auto& c : cases) {
        write_log(c.existing);
        log_start_failure(run_ / "config.yaml", error_, std::chrono::milliseconds(5));
        const std::string text = read_log();
        const std::size_t kept = c.kept ? c.existing : 0;
        // Fatal, because the checks below need a line after the kept part, and back() must not be
        // called on an empty string.
        ASSERT_GT(text.size(), kept) << c.existing;
        EXPECT_EQ(text.substr(0, kept), std::string(kept, 'x')) << c.existing;
        // No filler may follow the kept part. When nothing is kept the search starts at 0, so this
        // also shows that the old content is gone completely.
        EXPECT_EQ(text.find('x', kept), std::string::npos) << c.existing;
        EXPECT_NE(text.find(" start_tun failed after 5 ms: Mihomo failed to become ready: "), std::string::npos);
        EXPECT_EQ(text.back(), '\n');
    }
}

// No log exists before the first call, so this covers creating the file as well as adding to it.
// Both lines must survive, which shows that the second call does not overwrite the first.
TEST_F(StartFailureLog, AppendsOneLinePerFailure) {
    log_start_failure(run_ / "config.yaml", error_, std::chrono::milliseconds(1));
    log_start_failure(run_ / "config.yaml", error_, std::chrono::milliseconds(2));
    const std::string text = read_log();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_NE(text.find("after 1 ms"), std::string::npos);
    EXPECT_NE(text.find("after 2 ms"), std::string::npos);
}

// A bare file name has no parent folder to put the log in, and a parent that does not exist is not
// created. In both cases the call returns normally, so a failure to log cannot hide the start
// failure being reported.
TEST_F(StartFailureLog, WritesNothingWithoutARunFolder) {
    log_start_failure("config.yaml", error_, std::chrono::milliseconds(1));
    log_start_failure(run_ / "missing" / "config.yaml", error_, std::chrono::milliseconds(1));
    // A relative path, so this looks in the working directory, where a log for the bare name would
    // have landed.
    EXPECT_FALSE(std::filesystem::exists("helper.log"));
    EXPECT_FALSE(std::filesystem::exists(run_ / "missing"));
}

}  // namespace
}  // namespace corvent::helper
