#include "corvent/winproxy/win32_process_inspector.hpp"

#include <gtest/gtest.h>

#include "child_process.hpp"

namespace corvent::winproxy {
namespace {

using State = ProcessLookup::State;

TEST(Win32ProcessInspector, CurrentIsThisProcessWithItsCreationTime) {
    Win32ProcessInspector processes;
    auto self = processes.current();
    ASSERT_TRUE(self) << self.error().display();
    EXPECT_EQ(self->pid, GetCurrentProcessId());
    EXPECT_NE(self->creation_time, 0u);
    EXPECT_EQ(processes.current(), self);

    const ProcessLookup found = processes.lookup(self->pid);
    EXPECT_EQ(found.state, State::Running);
    EXPECT_EQ(found.creation_time, self->creation_time);
    EXPECT_TRUE(owner_alive(processes, *self));
    EXPECT_FALSE(owner_alive(processes, {self->pid, self->creation_time + 1}));
}

TEST(Win32ProcessInspector, FollowsAnotherProcessToItsEnd) {
    Win32ProcessInspector processes;
    ChildProcess child;
    ASSERT_TRUE(child.started());
    const ProcessIdentity identity = child.identity();
    EXPECT_NE(identity.creation_time, 0u);

    const ProcessLookup running = processes.lookup(identity.pid);
    EXPECT_EQ(running.state, State::Running);
    EXPECT_EQ(running.creation_time, identity.creation_time);
    EXPECT_TRUE(owner_alive(processes, identity));

    // Ended, but our handle keeps the id from being reused.
    child.end();
    EXPECT_EQ(processes.lookup(identity.pid).state, State::Exited);
    EXPECT_FALSE(owner_alive(processes, identity));
}

TEST(Win32ProcessInspector, NoProcessWithTheId) {
    Win32ProcessInspector processes;
    ProcessIdentity gone;
    {
        ChildProcess child;
        ASSERT_TRUE(child.started());
        gone = child.identity();
    }
    // The child's last handle is closed; its id is free (and rarely taken
    // again this quickly, which would read as reused, not alive).
    EXPECT_FALSE(owner_alive(processes, gone));
    EXPECT_FALSE(owner_alive(processes, {0, 0}));
}

// A process that refuses SYNCHRONIZE to us: the limited query right alone
// still tells a running owner from a reused id and from an ended process.
TEST(Win32ProcessInspector, DecidesFromTheCreationTimeWhenWaitingIsRefused) {
    Win32ProcessInspector processes;
    ChildProcess child(L"D:(D;;0x00100000;;;WD)(A;;0x00001000;;;WD)");  // SYNCHRONIZE denied, limited query granted
    ASSERT_TRUE(child.started());
    const ProcessIdentity identity = child.identity();
    // The first way in is closed, so the limited one is what gets tested.
    const win32::UniqueHandle both(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, identity.pid));
    ASSERT_FALSE(both);
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    const ProcessLookup running = processes.lookup(identity.pid);
    EXPECT_EQ(running.state, State::Running);
    EXPECT_EQ(running.creation_time, identity.creation_time);
    EXPECT_TRUE(owner_alive(processes, identity));
    EXPECT_FALSE(owner_alive(processes, {identity.pid, identity.creation_time + 1}));

    child.end();
    EXPECT_EQ(processes.lookup(identity.pid).state, State::Exited);
    EXPECT_FALSE(owner_alive(processes, identity));
}

// A process that refuses even the limited query to this user is not one of
// this user's instances, so it cannot keep a journal for ever.
TEST(Win32ProcessInspector, AProcessThatRefusesEveryQueryIsNotAnOwner) {
    Win32ProcessInspector processes;
    ChildProcess child(L"D:");  // nobody is granted anything
    ASSERT_TRUE(child.started());
    const ProcessIdentity identity = child.identity();
    EXPECT_EQ(processes.lookup(identity.pid).state, State::Unqueryable);
    EXPECT_FALSE(owner_alive(processes, identity));
}

}  // namespace
}  // namespace corvent::winproxy
