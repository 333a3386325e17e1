// The relaunch as administrator over an isolated connection state, a
// recorded elevation prompt and a shell double that keeps the instance slot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvent/client_runtime/privilege.hpp"
#include "corvent/client_runtime/testing/recording_elevated_starter.hpp"
#include "runtime_test_support.hpp"

namespace corvent::client_runtime {
namespace relaunch_test {

using testing::ElevatedOutcome;
using testing::RecordingElevatedStarter;

// The shell's side: the slot holds a handle at first.
class RelaunchShellRecord final : public RelaunchShell {
public:
    // An arbitrary non-null value. It is only moved and compared, never used as a real handle.
    InstanceHandle slot = reinterpret_cast<InstanceHandle>(0x1234);
    std::vector<InstanceHandle> closed;
    std::vector<std::string> stages;
    int exits = 0;
    // Resetting this makes the shell report that it cannot locate its own program.
    std::optional<std::filesystem::path> executable = std::filesystem::path("C:\\Program Files\\Halvera\\quendara-windows.exe");

    // Taking empties the slot, so a test can tell a handle that was put back (slot equals the old
    // value) from one that was closed (slot null, value in `closed`).
    InstanceHandle take_instance_handle() override { return std::exchange(slot, nullptr); }
    void put_back_instance_handle(InstanceHandle handle) override { slot = handle; }
    void close_instance_handle(InstanceHandle handle) override { closed.push_back(handle); }
    void log_relaunch_stage(std::string_view stage) override { stages.emplace_back(stage); }
    void request_exit() override { ++exits; }
    std::optional<std::filesystem::path> running_executable() override { return executable; }
};

class RelaunchAsAdmin : public IsolatedStateTest {
protected:
    RelaunchShellRecord shell;
    RecordingElevatedStarter starter;
};

// The elevation check comes before any side effect: no stage is logged, no prompt is shown and the
// instance handle stays in its slot.
TEST_F(RelaunchAsAdmin, RefusedWhenAlreadyElevatedWithNothingLogged) {
    seams.elevated->store(true);
    const auto result = runtime_relaunch_as_admin(*state, shell, starter);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Halvera已经以管理员身份运行。");
    EXPECT_TRUE(shell.stages.empty());
    EXPECT_TRUE(starter.starts().empty());
    EXPECT_NE(shell.slot, nullptr);
}

// All three failures come after the old connection's shutdown, which is why both stages are logged
// even when the executable is unknown. From there the process must remain usable: it gets its
// instance handle back, closes nothing, and neither authorises nor requests an exit.
TEST_F(RelaunchAsAdmin, AFailedStartKeepsTheProcessAndItsLock) {
    struct Case {
        const char* name;
        std::function<void(RelaunchShellRecord&, RecordingElevatedStarter&)> arrange;
        std::string expected;
    };
    // A declined prompt and a start that failed for another reason give the user the same text;
    // only the unknown executable has its own.
    const Case cases[] = {
        {"prompt declined", [](RelaunchShellRecord&, RecordingElevatedStarter& s) { s.script({ElevatedOutcome::declined()}); },
         "已取消管理员授权。"},
        {"start failed", [](RelaunchShellRecord&, RecordingElevatedStarter& s) { s.script({ElevatedOutcome::failed()}); },
         "已取消管理员授权。"},
        {"executable unknown", [](RelaunchShellRecord& sh, RecordingElevatedStarter&) { sh.executable.reset(); },
         "无法定位Halvera程序。"},
    };
    for (const Case& c : cases) {
        // Stages, closed handles and exits accumulate, so each case gets its own record and
        // starter instead of the fixture's.
        RelaunchShellRecord record;
        RecordingElevatedStarter prompt;
        c.arrange(record, prompt);
        // Remembered before the call, because the relaunch takes the handle out of the slot.
        const auto held = record.slot;
        const auto result = runtime_relaunch_as_admin(*state, record, prompt);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
        EXPECT_EQ(record.stages, (std::vector<std::string>{"relaunch-requested", "old-shutdown-done"})) << c.name;
        EXPECT_EQ(record.slot, held) << c.name << ": the handle went back";
        EXPECT_TRUE(record.closed.empty()) << c.name;
        EXPECT_EQ(record.exits, 0) << c.name;
        EXPECT_FALSE(state->exit_authorised()) << c.name;
    }
}

// With nothing scripted, the starter reports success. The handle is then closed exactly once and
// not put back, which gives up this process's hold on the instance slot, and the exit is both
// authorised and requested once.
TEST_F(RelaunchAsAdmin, AStartedCopyEndsThisOne) {
    const auto held = shell.slot;
    const auto result = runtime_relaunch_as_admin(*state, shell, starter);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(shell.stages,
              (std::vector<std::string>{"relaunch-requested", "old-shutdown-done", "elevated-copy-launched"}));
    EXPECT_EQ(shell.slot, nullptr);
    EXPECT_EQ(shell.closed, std::vector<RelaunchShell::InstanceHandle>{held});
    EXPECT_TRUE(state->exit_authorised());
    EXPECT_EQ(shell.exits, 1);
    const auto starts = starter.starts();
    // Checked fatally because the lines below index the first start.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].file, *shell.executable);
    EXPECT_EQ(starts[0].parameters, "--relaunch");
    EXPECT_FALSE(starts[0].hidden);
    EXPECT_FALSE(starts[0].keep_process);
}

// Whether the connection ended before the prompt cannot be seen once the call has returned, so the
// state is sampled inside the starter's callback. The flag begins false, so the test also fails if
// the callback never runs.
TEST_F(RelaunchAsAdmin, ARunningConnectionIsStoppedFirst) {
    auto connected = state->connect(ConnectRequest{runtime::ConnectionMode::LocalProxy, std::nullopt}, standin_profile());
    ASSERT_TRUE(connected) << connected.error().to_json().dump();
    bool idle_at_prompt = false;
    starter.on_start([&](const ElevatedStart&) { idle_at_prompt = state->is_idle(); });
    ASSERT_TRUE(runtime_relaunch_as_admin(*state, shell, starter));
    EXPECT_TRUE(idle_at_prompt);
}

}  // namespace relaunch_test
}  // namespace corvent::client_runtime
