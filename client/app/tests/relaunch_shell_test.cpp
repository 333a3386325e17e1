// The relaunch's shell side: the instance handle handed over through the
// slot so that it is closed exactly once, whichever way the relaunch went,
// and the log, exit and program path passed through.
#include "corvent/client/app/relaunch_shell.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvent/client/app/testing/in_memory_instance_platform.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace corvent::client::app {
namespace {
namespace relaunch_shell_test {

using Calls = std::vector<std::string>;

// Collects what the shell passes on. The shell's callbacks hold references to it, so it must be
// declared before the shell and outlive it.
struct Recorded {
    Calls stages;
    int exits = 0;
};

std::shared_ptr<client_runtime::RelaunchShell> recording_shell(InstancePlatform& platform, InstanceSlot& slot,
                                                               Recorded& recorded) {
    // Platform and slot are the test's own objects, so a test can look at the slot and the open
    // handles between the shell's calls. The program path is fixed, which keeps the result
    // independent of where the test runs.
    return make_relaunch_shell(RelaunchShellParts{
        .platform = platform,
        .slot = slot,
        .log_stage = [&recorded](std::string_view stage) { recorded.stages.emplace_back(stage); },
        .request_exit = [&recorded] { ++recorded.exits; },
        .running_executable = [] { return std::optional<std::filesystem::path>("C:/app/quendara-windows.exe"); }});
}

// Picks out the close calls only, so a test can count closings without depending on the creation
// calls recorded beside them.
Calls closes(const testing::InMemoryInstancePlatform& platform) {
    Calls found;
    for (const auto& call : platform.calls()) {
        if (call.starts_with("close ")) found.push_back(call);
    }
    return found;
}

}  // namespace relaunch_shell_test

using relaunch_shell_test::Calls;

TEST(RelaunchShell, TheInstanceHandleIsClosedOnceWhicheverWayTheRelaunchGoes) {
    struct Case {
        const char* name;
        bool copy_started;         // the elevated copy started: the handle is closed here
        bool held_after_relaunch;  // the slot holds the handle again
    };
    // Each case is one way the ownership can go. The handle has one owner at a time: the slot,
    // then the relaunch that took it, then either nobody, once closed, or the slot again.
    const Case cases[] = {
        {"started copy: closed by the relaunch, left alone by the start-up's release", true, false},
        {"declined prompt: put back, closed by the start-up's release", false, true},
    };
    for (const auto& test : cases) {
        testing::InMemoryInstancePlatform platform;
        InstanceSlot slot;
        relaunch_shell_test::Recorded recorded;
        // Creates the mutex and stores its handle in the slot, as at a normal start. The returned
        // copy is kept for comparison and for the final release; it does not mean a second
        // ownership.
        const auto held = ensure_single_instance(false, platform, slot);
        ASSERT_TRUE(held) << test.name;
        auto shell = relaunch_shell_test::recording_shell(platform, slot, recorded);

        // Taking empties the slot but closes nothing, hence the empty slot with one handle still
        // open. From here the caller must either close the handle or put it back.
        const auto taken = shell->take_instance_handle();
        EXPECT_EQ(taken, *held) << test.name;
        EXPECT_EQ(slot.peek(), nullptr) << test.name;
        EXPECT_EQ(platform.open_handles(), 1u) << test.name;
        if (test.copy_started) {
            shell->close_instance_handle(taken);
        } else {
            shell->put_back_instance_handle(taken);
        }
        EXPECT_EQ(slot.peek() == *held, test.held_after_relaunch) << test.name;
        // Called in both cases with the same handle value, as the start-up code would. When the
        // relaunch has already closed it, the slot is empty and nothing more happens; when it was
        // put back, this is the call that closes it. Either way exactly one close is recorded.
        release_instance_handle(*held, platform, slot);
        EXPECT_EQ(platform.open_handles(), 0u) << test.name;
        EXPECT_EQ(relaunch_shell_test::closes(platform), Calls{"close Local\\quendara.WindowsClient"}) << test.name;
    }
}

// Null passes through the whole sequence: nothing is taken, putting it back leaves the slot empty,
// and closing it makes no platform call at all.
TEST(RelaunchShell, AnEmptySlotGivesNothingAndNothingIsClosedOrStored) {
    testing::InMemoryInstancePlatform platform;
    InstanceSlot slot;
    relaunch_shell_test::Recorded recorded;
    auto shell = relaunch_shell_test::recording_shell(platform, slot, recorded);
    const auto taken = shell->take_instance_handle();
    EXPECT_EQ(taken, nullptr);
    shell->put_back_instance_handle(taken);
    shell->close_instance_handle(taken);
    EXPECT_EQ(slot.peek(), nullptr);
    EXPECT_TRUE(platform.calls().empty());
}

TEST(RelaunchShell, PassesTheLogTheExitAndTheProgramThrough) {
    testing::InMemoryInstancePlatform platform;
    InstanceSlot slot;
    relaunch_shell_test::Recorded recorded;
    auto shell = relaunch_shell_test::recording_shell(platform, slot, recorded);
    shell->log_relaunch_stage("relaunch-requested");
    shell->log_relaunch_stage("old-shutdown-done");
    shell->request_exit();
    EXPECT_EQ(recorded.stages, (Calls{"relaunch-requested", "old-shutdown-done"}));
    EXPECT_EQ(recorded.exits, 1);
    EXPECT_EQ(shell->running_executable(), std::filesystem::path("C:/app/quendara-windows.exe"));

    // The callbacks are optional. Without them the log and exit requests do nothing and the
    // program path is nullopt, where calling an empty std::function would throw.
    auto bare = make_relaunch_shell(RelaunchShellParts{.platform = platform, .slot = slot});
    bare->log_relaunch_stage("ignored");
    bare->request_exit();
    EXPECT_EQ(bare->running_executable(), std::nullopt);
}

#ifdef _WIN32
// The real named mutex: once the relaunch closed this process's handle a new
// copy creates the mutex afresh; a handle put back keeps it held.
TEST(RelaunchShell, TheSystemMutexIsFreeForTheNewCopyOnlyOnceClosed) {
    // The process id in the name keeps test processes running at the same time from holding each
    // other's mutex.
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    const std::u16string name = u"Local\\corvent-relaunch-shell-test-" + std::u16string(pid.begin(), pid.end());
    auto& platform = system_instance_platform();
    // Both rounds use the same name, so the first must close every handle it opened; otherwise
    // creation in the second would report AlreadyExists and stop the test.
    for (const bool copy_started : {false, true}) {
        InstanceSlot slot;
        relaunch_shell_test::Recorded recorded;
        const auto first = platform.create_mutex(name);
        ASSERT_EQ(first.state, MutexState::Created) << copy_started;
        slot.store(first.handle);
        auto shell = relaunch_shell_test::recording_shell(platform, slot, recorded);
        const auto taken = shell->take_instance_handle();
        ASSERT_EQ(taken, first.handle);
        if (copy_started) {
            shell->close_instance_handle(taken);
        } else {
            shell->put_back_instance_handle(taken);
        }
        // Plays the new copy's part. After a close the name is free and is created afresh; after a
        // put-back this process still holds it, so the new copy would see another instance
        // running.
        const auto next = platform.create_mutex(name);
        EXPECT_EQ(next.state, copy_started ? MutexState::Created : MutexState::AlreadyExists) << copy_started;
        platform.close_mutex(next.handle);
        // Closes the handle that was put back in the first round. In the second the slot is empty
        // and the handle already closed, so there is nothing left to do.
        release_instance_handle(first.handle, platform, slot);
    }
}
#endif

}  // namespace
}  // namespace corvent::client::app
