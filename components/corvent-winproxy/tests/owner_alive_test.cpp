/*
 * Pins how owner_alive turns a lookup into a yes or no. A running process counts as the owner
 * unless its creation time is known to differ, and an unknown state counts as alive, while an
 * exited, absent or unqueryable process does not.
 */
#include <gtest/gtest.h>

#include "corvent/winproxy/process_identity.hpp"
#include "corvent/winproxy/testing/fake_processes.hpp"

namespace corvent::winproxy {
namespace {

using State = ProcessLookup::State;

TEST(OwnerAlive, DecidesFromWhatTheSystemSaysAboutTheId) {
    const ProcessIdentity owner{4242, 1000};
    const struct {
        const char* situation;
        ProcessLookup lookup;
        bool alive;
    } cases[] = {
        {"running with the recorded creation time", {State::Running, 1000}, true},
        {"id reused by a later process", {State::Running, 2000}, false},
        {"running, creation time unreadable", {State::Running, std::nullopt}, true},
        {"no such process", {State::NoSuchProcess, std::nullopt}, false},
        {"exited, handle still held elsewhere", {State::Exited, std::nullopt}, false},
        {"the system would not say", {State::Unknown, std::nullopt}, true},
        // Not one of this user's processes, so not the owner: must not hold
        // the journal forever.
        {"refuses even a limited query", {State::Unqueryable, std::nullopt}, false},
    };
    for (const auto& c : cases) {
        // The own identity has pid 1, not the owner's 4242, so the table entry set next is what
        // decides.
        testing::FakeProcesses processes({1, 1});
        processes.set(owner.pid, c.lookup);
        EXPECT_EQ(owner_alive(processes, owner), c.alive) << c.situation;
    }
}

TEST(OwnerAlive, PidZeroIsNeverAliveAndIsNotLookedUp) {
    testing::FakeProcesses processes({1, 1});
    // This entry agrees with the owner in both pid and creation time, so only the special
    // treatment of pid 0 can produce the refusal.
    processes.set(0, {State::Running, 0});
    EXPECT_FALSE(owner_alive(processes, {0, 0}));
    EXPECT_EQ(processes.lookups(), 0);
}

}  // namespace
}  // namespace corvent::winproxy
