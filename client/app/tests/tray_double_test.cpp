// The test build's tray double under the tray icon's own logic: what it
// records of the icon, and the menu item a test chooses coming back to the
// icon's handler only through an opened menu.
#include "corvent/client/app/testing/tray_double.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvent::client::app {
namespace {
namespace tray_double_test {

constexpr std::uint32_t kRightClick = 0x007B;  // WM_CONTEXTMENU
constexpr std::uint32_t kLeftUp = 0x0202;      // WM_LBUTTONUP

// The handlers hold chosen and left_ups by reference, so both must outlive any icon made from
// these options. chosen collects item ids in the order they arrive. left_ups rises by one for each
// TrayEvent, whatever its value.
TrayOptions menu_options(std::vector<std::string>& chosen, int& left_ups) {
    return TrayOptions{.id = "quendara-tray",
                       .tooltip = "Halvera · 后台运行",
                       .menu = {{"show", "打开Halvera"}, {"settings", "设置"}, {"quit", "断开并退出"}},
                       .on_menu = [&chosen](std::string_view id) { chosen.emplace_back(id); },
                       .on_icon_event = [&left_ups](TrayEvent) { ++left_ups; }};
}

}  // namespace tray_double_test

using tray_double_test::kLeftUp;
using tray_double_test::kRightClick;

TEST(TrayDouble, RecordsTheIconWhileItExists) {
    auto tray = std::make_shared<testing::TrayDouble>();
    std::vector<std::string> chosen;
    int left_ups = 0;
    {
        // The inner block bounds the icon's life: leaving it destroys the icon, which is what the
        // last check of the test needs. options is declared first and so is destroyed after the
        // icon.
        const auto options = tray_double_test::menu_options(chosen, left_ups);
        auto icon = TrayIcon::create(tray->factory()(options), options);
        ASSERT_TRUE(icon.has_value());
        const auto record = tray->record();
        EXPECT_TRUE(record.present);
        EXPECT_EQ(record.id, "quendara-tray");
        EXPECT_EQ(record.tooltip, "Halvera · 后台运行");
        // Stops the test here on a wrong size, because the lines below index the menu.
        ASSERT_EQ(record.menu.size(), 3u);
        EXPECT_EQ(record.menu[1].id, "settings");
        EXPECT_EQ(record.menu[1].text, "设置");
    }
    EXPECT_FALSE(tray->record().present);
}

TEST(TrayDouble, AChosenItemReachesTheHandlerOnlyThroughAnOpenedMenu) {
    struct Case {
        const char* name;
        std::optional<std::string> choice;
        std::vector<std::uint32_t> events;
        // What choose() must return. Having no choice is accepted too; "exit" is refused because
        // the menu holds only show, settings and quit.
        bool accepted;
        std::vector<std::string> chosen;
        int left_ups;
        // Counts menus opened, not items chosen: two right clicks with the single choice "quit"
        // give two menus but one entry in chosen.
        int menus_shown;
    };
    const Case cases[] = {
        {"right click picks the chosen item", "settings", {kRightClick}, true, {"settings"}, 0, 1},
        {"the choice is used once", "quit", {kRightClick, kRightClick}, true, {"quit"}, 0, 2},
        {"no choice: the menu closes unchosen", std::nullopt, {kRightClick}, true, {}, 0, 1},
        {"an unknown item is refused", "exit", {kRightClick}, false, {}, 0, 1},
        {"a left click opens no menu and keeps the choice", "show", {kLeftUp, kRightClick}, true, {"show"}, 1, 1},
    };
    for (const auto& test : cases) {
        // A new double, icon and pair of counters for each case, so a choice left unused or a
        // count cannot reach the next one.
        auto tray = std::make_shared<testing::TrayDouble>();
        std::vector<std::string> chosen;
        int left_ups = 0;
        const auto options = tray_double_test::menu_options(chosen, left_ups);
        auto icon = TrayIcon::create(tray->factory()(options), options);
        ASSERT_TRUE(icon.has_value()) << test.name;
        // The choice is only stored here; the handler hears of it once a notify() below opens the
        // menu. In the last case kLeftUp raises left_ups to 1 and leaves "show" waiting, then
        // kRightClick opens the one menu and delivers it.
        EXPECT_EQ(tray->choose(test.choice), test.accepted) << test.name;
        for (const auto event : test.events) (*icon)->notify(event);
        EXPECT_EQ(chosen, test.chosen) << test.name;
        EXPECT_EQ(left_ups, test.left_ups) << test.name;
        EXPECT_EQ(tray->record().menus_shown, test.menus_shown) << test.name;
    }
}

}  // namespace
}  // namespace corvent::client::app
