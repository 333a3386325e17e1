/*
 * Checks how a process makes sure it is the single running instance, over a platform held in
 * memory that records its calls. A first start creates a named mutex and leaves the handle in a
 * slot; a later start closes its own handle, brings the running window forward and gives up. A
 * relaunched process instead retries while the old one still holds the mutex. Release goes through
 * the slot, so whoever empties it is the one to close the handle.
 */
#include "corvent/client/app/single_instance.hpp"

#include <gtest/gtest.h>

#include "corvent/base/utf.hpp"
#include "corvent/client/app/identity.hpp"
#include "corvent/client/app/testing/in_memory_instance_platform.hpp"

namespace corvent::client::app {
namespace {

using testing::InMemoryInstancePlatform;

// The platform records its calls as UTF-8, while mutex names and window titles are UTF-16, so
// expected entries are converted here.
std::string text(std::u16string_view wide) { return utf::utf16_to_utf8(wide); }

TEST(SingleInstance, FirstStartTakesTheMutexIntoTheSlot) {
    for (const bool isolated : {false, true}) {
        InMemoryInstancePlatform platform;
        InstanceSlot slot;
        const auto held = ensure_single_instance(isolated, platform, slot);
        ASSERT_TRUE(held) << isolated;
        EXPECT_EQ(slot.peek(), *held);
        // A single entry shows that a successful first start neither looks for a window to raise
        // nor closes its handle.
        EXPECT_EQ(platform.calls(), std::vector<std::string>{"create " + text(instance_names(isolated).mutex)});
    }
}

TEST(SingleInstance, SecondStartBringsTheRunningWindowForwardAndLeaves) {
    struct Case {
        const char* name;
        bool isolated;
        std::u16string window_title;
        bool activated;
    };
    // The last two rows swap the titles: a running window of the other mode must stay in the
    // background even though the mutex is taken.
    const std::vector<Case> cases = {
        {"normal finds the plain title", false, std::u16string(kMainWindowTitle), true},
        {"isolated finds its own title", true, std::u16string(kIsolatedWindowTitle), true},
        {"normal ignores the isolated window", false, std::u16string(kIsolatedWindowTitle), false},
        {"isolated ignores the normal window", true, std::u16string(kMainWindowTitle), false},
    };
    for (const auto& c : cases) {
        InMemoryInstancePlatform platform;
        InstanceSlot slot;
        const auto names = instance_names(c.isolated);
        // The name is marked as held by another process, so creating the mutex still yields a
        // handle but reports that it already exists.
        platform.hold_elsewhere(names.mutex);
        platform.add_window(kMainWindowClass, c.window_title);
        EXPECT_FALSE(ensure_single_instance(c.isolated, platform, slot)) << c.name;
        EXPECT_EQ(slot.peek(), nullptr) << c.name;
        // The handle to the existing mutex has to be closed. If the losing process kept it, the
        // name would stay taken after the real owner had left.
        EXPECT_EQ(platform.open_handles(), 0u) << c.name;
        std::vector<std::string> expected = {"create " + text(names.mutex), "close " + text(names.mutex)};
        if (c.activated) {
            // The window is raised after the handle is closed, and in this order: restored, shown,
            // then put in the foreground.
            for (const char* step : {"restore ", "show ", "foreground "}) expected.push_back(step + text(c.window_title));
        }
        EXPECT_EQ(platform.calls(), expected) << c.name;
    }
}

TEST(SingleInstance, AWindowOfAnotherClassIsNotOurs) {
    InMemoryInstancePlatform platform;
    InstanceSlot slot;
    platform.hold_elsewhere(kNormalMutexName);
    platform.add_window(u"SomeoneElsesClass", kMainWindowTitle);
    EXPECT_FALSE(ensure_single_instance(false, platform, slot));
    // The two calls are the create and the close. The title matches but the class does not, and
    // both must match before a window is raised.
    EXPECT_EQ(platform.calls().size(), 2u);
}

TEST(SingleInstance, IsolatedAndNormalInstancesRunSideBySide) {
    InMemoryInstancePlatform platform;
    InstanceSlot normal_slot;
    InstanceSlot isolated_slot;
    EXPECT_TRUE(ensure_single_instance(false, platform, normal_slot));
    EXPECT_TRUE(ensure_single_instance(true, platform, isolated_slot));
    // The slot already holds the isolated handle, yet a new start with the same name is refused,
    // so the mutex decides and not the slot.
    EXPECT_FALSE(ensure_single_instance(true, platform, isolated_slot));
}

TEST(SingleInstance, MutexThatCannotBeCreatedEndsQuietly) {
    InMemoryInstancePlatform platform;
    InstanceSlot slot;
    // A matching window is present on purpose: a failed creation does not prove that another
    // instance runs, so the window must not be raised. There is no "close" either, as no handle
    // was obtained.
    platform.add_window(kMainWindowClass, kMainWindowTitle);
    platform.fail_creation();
    EXPECT_FALSE(ensure_single_instance(false, platform, slot));
    EXPECT_EQ(platform.calls(), std::vector<std::string>{"create " + text(kNormalMutexName)});
}

struct RelaunchCase {
    const char* name;
    int already_exists;  // answers before the old process lets go; -1: it never does
    bool window;
    bool acquired;
    int sleeps;
    std::vector<std::string> stages;
};

TEST(RelaunchWait, WaitsUpToThreeHundredAttemptsThenTriesOnceMore) {
    // Each failed try but the last is followed by one sleep. With 300 the first 300 tries fail and
    // try 301 succeeds after 300 sleeps; when the mutex is never freed, try 301 fails too and no
    // further sleep follows.
    const std::vector<RelaunchCase> cases = {
        {"free at once", 0, false, true, 0, {"new-process-started", "instance-lock-acquired"}},
        {"freed after 40 tries (2 s)", 40, false, true, 40, {"new-process-started", "instance-lock-acquired"}},
        {"freed for the last try", 300, false, true, 300, {"new-process-started", "instance-lock-acquired"}},
        {"never freed", -1, true, false, 300, {"new-process-started"}},
    };
    for (const auto& c : cases) {
        InMemoryInstancePlatform platform;
        InstanceSlot slot;
        // A negative count holds the mutex for good, a positive one frees it after that many
        // tries, and 0 leaves it free so the first try succeeds.
        if (c.already_exists < 0) {
            platform.hold_elsewhere(kNormalMutexName);
        } else if (c.already_exists > 0) {
            platform.release_after_attempts(kNormalMutexName, c.already_exists);
        }
        if (c.window) platform.add_window(kMainWindowClass, kMainWindowTitle);
        std::vector<std::string> stages;
        const auto held = wait_for_relaunch(false, platform, slot, [&](std::string_view s) { stages.emplace_back(s); });
        EXPECT_EQ(held.has_value(), c.acquired) << c.name;
        EXPECT_EQ(platform.sleeps(), c.sleeps) << c.name;
        EXPECT_EQ(stages, c.stages) << c.name;
        // Failed tries must close their handles. After 300 of them a successful wait still has
        // exactly one handle open, and an unsuccessful one has none.
        EXPECT_EQ(platform.open_handles(), c.acquired ? 1u : 0u) << c.name;
        EXPECT_EQ(slot.peek(), c.acquired ? *held : nullptr) << c.name;
        if (c.already_exists < 0) {
            EXPECT_EQ(platform.create_attempts(), 301) << c.name;
            // The extra last try behaves like an ordinary second start, so it ends by raising the
            // window that is still running.
            EXPECT_EQ(platform.calls().back(), "foreground " + text(kMainWindowTitle)) << c.name;
        }
    }
}

TEST(RelaunchWait, CreationFailureEndsWithoutRetrying) {
    InMemoryInstancePlatform platform;
    InstanceSlot slot;
    platform.fail_creation();
    std::vector<std::string> stages;
    EXPECT_FALSE(wait_for_relaunch(true, platform, slot, [&](std::string_view s) { stages.emplace_back(s); }));
    // Just a mutex that already exists is worth waiting for. A creation error ends the wait at the
    // first try, after the first stage was reported.
    EXPECT_EQ(platform.create_attempts(), 1);
    EXPECT_EQ(stages, std::vector<std::string>{"new-process-started"});
}

TEST(InstanceSlotRelease, OnlyWhoEmptiesTheSlotClosesTheHandle) {
    InMemoryInstancePlatform platform;
    InstanceSlot slot;
    const auto held = ensure_single_instance(false, platform, slot);
    ASSERT_TRUE(held);
    // The relaunch with administrator rights took it first.
    const InstanceHandle taken = slot.take();
    EXPECT_EQ(taken, *held);
    // The slot no longer holds this handle, so the release must leave it alone; the count of 1
    // below confirms that.
    release_instance_handle(*held, platform, slot);
    EXPECT_EQ(platform.open_handles(), 1u);
    // The taker closes it, which frees the name so that the next start can succeed.
    platform.close_mutex(taken);
    // Without anyone taking it, the start-up releases it once.
    const auto again = ensure_single_instance(false, platform, slot);
    ASSERT_TRUE(again);
    release_instance_handle(*again, platform, slot);
    // The first release emptied the slot, so this one does nothing. A second close could hit a
    // handle value that had since been given to something else.
    release_instance_handle(*again, platform, slot);
    EXPECT_EQ(platform.open_handles(), 0u);
    EXPECT_EQ(slot.peek(), nullptr);
}

}  // namespace
}  // namespace corvent::client::app
