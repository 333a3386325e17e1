// The shell's parts that do not need a window: managed state, the main
// thread's work queue, the window's geometry and the tray's logic.
#include <gtest/gtest.h>

#include <memory>

#include "corvent/client/app/identity.hpp"
#include "corvent/client/app/main_queue.hpp"
#include "corvent/client/app/panic.hpp"
#include "corvent/client/app/state_registry.hpp"
#include "corvent/client/app/tray.hpp"
#include "corvent/client/app/window_geometry.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "corvent/testing/scoped_environment.hpp"

namespace corvent::client::app {
namespace {

// The registry is keyed by type, so the test needs two distinct types; `generation` tells a first
// Updater from a second one.
struct Updater {
    int generation = 0;
};
struct DesktopState {};

TEST(StateRegistry, OneValuePerTypeASecondPanics) {
    corvent::testing::TempDir dir;
    // A panic writes crash.log below LOCALAPPDATA. Pointing that at the temporary folder keeps the
    // record out of the real profile and lets the test read it back.
    corvent::testing::ScopedEnvironment local("LOCALAPPDATA", dir.path().string());
    StateRegistry registry;
    EXPECT_EQ(registry.get<Updater>(), nullptr);
    auto first = std::make_shared<Updater>(Updater{1});
    registry.manage(first);
    registry.manage(std::make_shared<DesktopState>());
    // Comparing shared pointers compares addresses, so this shows that the registry returns the
    // very object it was given.
    EXPECT_EQ(registry.get<Updater>(), first);
    // The panic reaches the test as a PanicUnwind exception. The checks after it show that the
    // first value survived and that the reason was written to the log.
    EXPECT_THROW(registry.manage(std::make_shared<Updater>(Updater{2})), PanicUnwind);
    EXPECT_EQ(registry.get<Updater>()->generation, 1);
    const std::string log = corvent::testing::read_text(dir / std::string(kAppIdentifier) / "crash.log");
    EXPECT_NE(log.find("is already managed"), std::string::npos) << log;
}

// Counts how many closures are alive and how many ran.
struct Tracked {
    // Each live copy of the closure holds one reference, so a use count of 1 means that just the
    // test's own pointer is left and no closure survives.
    std::shared_ptr<int> alive;
    int* ran;
    void operator()() const { ++*ran; }
};

TEST(MainThreadQueue, RunsInOrderAndDropsLateWorkUnrun) {
    MainThreadQueue queue;
    int wakes = 0;
    queue.set_wake([&] { ++wakes; });
    std::vector<int> order;
    EXPECT_TRUE(queue.push([&] { order.push_back(1); }));
    EXPECT_TRUE(queue.push([&] { order.push_back(2); }));
    // The queue wakes the thread once per push, even though the first item was still pending at
    // the second push.
    EXPECT_EQ(wakes, 2);
    queue.run_pending();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    auto alive = std::make_shared<int>(0);
    int ran = 0;
    EXPECT_TRUE(queue.push(Tracked{alive, &ran}));
    queue.close();
    // Closing destroys the queued closure without running it, which also frees whatever it
    // captured.
    EXPECT_EQ(alive.use_count(), 1) << "queued work is dropped at close";
    EXPECT_FALSE(queue.push(Tracked{alive, &ran}));
    EXPECT_EQ(alive.use_count(), 1) << "late work is dropped at once";
    // Running a closed queue is allowed and does nothing, so `ran` stays 0 for both the queued and
    // the late closure.
    queue.run_pending();
    EXPECT_EQ(ran, 0);
}

TEST(MainThreadQueue, WorkQueuedWhileRunningWaitsForTheNextRun) {
    MainThreadQueue queue;
    std::vector<int> order;
    queue.push([&] {
        order.push_back(1);
        queue.push([&] { order.push_back(3); });
    });
    queue.push([&] { order.push_back(2); });
    queue.run_pending();
    // One run takes just the work that was queued when it began. Item 3 was pushed during the run
    // and waits, so work that queues itself again cannot keep a single run going forever.
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    queue.run_pending();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(WindowGeometry, InnerSizeScalesWithDpiAndTheWindowIsCentred) {
    const FrameInsets frame{8, 31, 8, 8};
    struct Case {
        const char* name;
        PixelRect work;
        unsigned dpi;
        PixelRect expected;
    };
    // At 96 dpi the outer size is 1360 + 16 by 840 + 39, so 1376 by 879, and the corner is (1920 -
    // 1376) / 2 = 272 and (1040 - 879) / 2 = 80, rounded down. At 144 dpi the inner size grows to
    // 2040 by 1260 but the frame is added unscaled. A work area off the origin adds its own 100
    // and 50. On the small screen the corner would be negative and is held at 0.
    const std::vector<Case> cases = {
        {"96 dpi on 1920x1040", {0, 0, 1920, 1040}, 96, {272, 80, 272 + 1376, 80 + 879}},
        {"144 dpi on 2560x1400", {0, 0, 2560, 1400}, 144, {252, 50, 252 + 2056, 50 + 1299}},
        {"work area off the origin", {100, 50, 2020, 1090}, 96, {372, 130, 372 + 1376, 130 + 879}},
        {"too small a screen keeps the size at the edge", {0, 0, 1024, 768}, 96, {0, 0, 1376, 879}},
    };
    for (const auto& c : cases) EXPECT_EQ(centred_window(c.work, {1360, 840}, c.dpi, frame), c.expected) << c.name;
}

TEST(WindowGeometry, MinimumSizeFollowsTheDpi) {
    const FrameInsets frame{8, 31, 8, 8};
    EXPECT_EQ(outer_size({640, 560}, 96, frame), (PixelSize{656, 599}));
    // 120 dpi is a factor of 1.25: 640 becomes 800 and 560 becomes 700, then the unscaled frame
    // adds 16 and 39.
    EXPECT_EQ(outer_size({640, 560}, 120, frame), (PixelSize{816, 739}));
    EXPECT_EQ(outer_size({640, 560}, 192, frame), (PixelSize{1296, 1159}));
    EXPECT_EQ(scale_for_dpi(1, 144), 2);  // 1.5 rounds up
}

class RecordingTrayApi final : public TrayApi {
public:
    // The log belongs to the test and is held by reference, because the tray icon takes ownership
    // of this object. The entries stay readable after both are gone.
    explicit RecordingTrayApi(std::vector<std::string>& log, bool refuse = false) : log_(log), refuse_(refuse) {}
    std::expected<void, std::string> add(const std::string& tooltip) override {
        log_.push_back("add " + tooltip);
        if (refuse_) return std::unexpected(std::string("Shell_NotifyIconW(NIM_ADD) failed"));
        return {};
    }
    void remove() override { log_.push_back("remove"); }
    std::optional<std::size_t> show_menu(const std::vector<TrayMenuItem>& items) override {
        log_.push_back("menu of " + std::to_string(items.size()));
        // Choosing the last item makes the outcome predictable: with two items the index is 1,
        // which is "quit".
        return items.size() - 1;
    }

private:
    std::vector<std::string>& log_;
    bool refuse_;
};

TEST(TrayIcon, MenuOnTheRightButtonOnlyAndLeftReleaseAsEvent) {
    std::vector<std::string> log;
    std::vector<std::string> chosen;
    int left_ups = 0;
    TrayOptions options{.tooltip = "Halvera",
                        .menu = {{"show", "open"}, {"quit", "quit"}},
                        .on_menu = [&](std::string_view id) { chosen.emplace_back(id); },
                        .on_icon_event = [&](TrayEvent) { ++left_ups; }};
    {
        // The inner block ends the icon's life before the log is checked, so the "remove" from its
        // destruction is part of the expected entries.
        auto tray = TrayIcon::create(std::make_unique<RecordingTrayApi>(log), options);
        ASSERT_TRUE(tray.has_value());
        struct Case {
            std::uint32_t event;
            TrayAction action;
        };
        const std::vector<Case> events = {{0x007B, TrayAction::ShowMenu},     {0x0202, TrayAction::LeftButtonUp},
                                          {0x0201, TrayAction::Ignore},       {0x0203, TrayAction::Ignore},
                                          {0x0204, TrayAction::Ignore},       {0x0205, TrayAction::Ignore},
                                          {0x0200, TrayAction::Ignore},       {0x0400, TrayAction::Ignore}};
        // Each code is checked twice, through the pure mapping and through its effect. Of the
        // eight codes one opens the menu and one is the left release, so there is one choice and
        // one icon event.
        for (const auto& e : events) {
            EXPECT_EQ(tray_action_for(e.event), e.action) << e.event;
            (*tray)->notify(e.event);
        }
        (*tray)->taskbar_created();
    }
    EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
    EXPECT_EQ(left_ups, 1);
    // The second "add" comes from taskbar_created, which adds the icon again without removing it
    // first.
    EXPECT_EQ(log, (std::vector<std::string>{"add Halvera", "menu of 2", "add Halvera", "remove"}));
}

TEST(TrayIcon, RefusedIconIsReportedAndLeavesNothing) {
    std::vector<std::string> log;
    auto tray = TrayIcon::create(std::make_unique<RecordingTrayApi>(log, true), TrayOptions{.tooltip = "Halvera"});
    ASSERT_FALSE(tray.has_value());
    EXPECT_EQ(tray.error(), "Shell_NotifyIconW(NIM_ADD) failed");
    // There is no "remove", since an icon that was never added must not be taken away.
    EXPECT_EQ(log, std::vector<std::string>{"add Halvera"});
}

}  // namespace
}  // namespace corvent::client::app
