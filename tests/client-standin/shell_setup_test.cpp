// The desktop setup end to end in the test build under Wine, with the tray
// double standing in for the notification area Wine lacks: the tray's id,
// tooltip and menu, --background hiding into it, the close that hides, and
// the tray's own way out.
#include "client_run.hpp"

namespace corvent::client::standin_test {
namespace shell_setup_test {

// A test build started with the tray double; ready once setup reached its end.
struct TrayClient {
    ClientRun run;
    std::unique_ptr<process::ChildProcess> child;
    std::optional<StandinHooks> hooks;

    explicit TrayClient(std::vector<std::string> arguments) {
        // The isolated instance's work folder goes into this run's own temporary folder.
        const auto temporary = run.dir / "temp";
        std::filesystem::create_directories(temporary);
        child = run.start(CORVENT_STANDIN_CLIENT_EXE, std::move(arguments), "url.txt",
                          {{"CORVENT_STANDIN_TRAY", "1"}, {"TEMP", temporary.string()}, {"TMP", temporary.string()}});
        if (!child) return;
        if (!wait_until([&] { return std::filesystem::exists(run.url_file()); })) return;
        if (!wait_until([] { return find_session_watcher() != nullptr; })) return;
        auto made = StandinHooks::from_url_file(run.url_file());
        // The hooks answer once the shell has started, just after setup.
        if (made && wait_until([&] { return made->call("state").first == 200; })) hooks = std::move(made);
    }
    json::Json tray() const { return hooks->call("tray-state").second; }
    bool click(const std::string& item) const { return hooks->call("tray-click", "item=" + item).first == 200; }
};

bool visible(const wchar_t* title) {
    HWND window = find_main_window(title);
    return window != nullptr && IsWindowVisible(window) != FALSE;
}

std::vector<std::string> menu_ids(const json::Json& tray) {
    std::vector<std::string> ids;
    for (const auto& item : tray.at("menu")) ids.push_back(item.at("id").get<std::string>());
    return ids;
}

}  // namespace shell_setup_test

using shell_setup_test::TrayClient;

TEST(ShellSetupEndToEnd, TheTrayAndTheWindowOfEachStartVariant) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const wchar_t* title;
        std::string tooltip;
        bool visible;
    };
    const std::vector<Case> cases = {
        {"plain start: shown, tray in the background", {}, L"Halvera", "Halvera · 后台运行", true},
        {"--background with a tray starts hidden", {"--background"}, L"Halvera", "Halvera · 后台运行", false},
        {"isolated validation: its title and tooltip", {"--isolated-validation"},
         L"Halvera \u00b7 \u9694\u79bb\u9a8c\u8bc1", "Halvera · 隔离验证（不接管系统网络）", true},
    };
    for (const auto& test : cases) {
        TrayClient client(test.arguments);
        ASSERT_TRUE(client.hooks) << test.name;
        ASSERT_TRUE(wait_until([&] { return find_main_window(test.title) != nullptr; })) << test.name;
        // The window's variant is set last: give a hide its moment before judging.
        EXPECT_TRUE(wait_until([&] { return shell_setup_test::visible(test.title) == test.visible; })) << test.name;
        const auto tray = client.tray();
        EXPECT_EQ(tray.at("present"), true) << test.name;
        EXPECT_EQ(tray.at("id"), "quendara-tray") << test.name;
        EXPECT_EQ(tray.at("tooltip"), test.tooltip) << test.name;
        EXPECT_EQ(shell_setup_test::menu_ids(tray),
                  (std::vector<std::string>{"show", "settings", "disconnect", "restore-ui", "quit"}))
            << test.name;
        ASSERT_TRUE(client.click("quit")) << test.name;
        EXPECT_EQ(exit_code_within(*client.child, kLimit), 0) << test.name;
        EXPECT_FALSE(std::filesystem::exists(client.run.data() / "crash.log")) << test.name;
    }
}

TEST(ShellSetupEndToEnd, WithATrayCloseHidesTheWindowAndTheTrayBringsItBackAndQuits) {
    TrayClient client({});
    ASSERT_TRUE(client.hooks);
    HWND window = find_main_window(L"Halvera");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(wait_until([&] { return IsWindowVisible(window) != FALSE; }));

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(wait_until([&] { return IsWindowVisible(window) == FALSE; }));
    EXPECT_FALSE(client.child->status()->exited);

    ASSERT_TRUE(client.click("show"));
    EXPECT_TRUE(wait_until([&] { return IsWindowVisible(window) != FALSE; }));
    EXPECT_EQ(client.tray().at("menusShown"), 1);

    // An item the menu does not have is refused and opens nothing.
    EXPECT_EQ(client.hooks->call("tray-click", "item=exit").first, 400);
    EXPECT_EQ(client.tray().at("menusShown"), 1);

    ASSERT_TRUE(client.click("quit"));
    EXPECT_EQ(exit_code_within(*client.child, kLimit), 0);
    EXPECT_FALSE(std::filesystem::exists(client.run.data() / "crash.log"));
}

TEST(ShellSetupEndToEnd, WithoutTheDoubleThereIsNoTrayToRead) {
    ClientRun run;
    auto child = run.start(CORVENT_STANDIN_CLIENT_EXE, {});
    ASSERT_TRUE(child);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(run.url_file()); }));
    ASSERT_TRUE(wait_until([] { return find_session_watcher() != nullptr; }));
    const auto hooks = StandinHooks::from_url_file(run.url_file());
    ASSERT_TRUE(hooks);
    ASSERT_TRUE(wait_until([&] { return hooks->call("state").first == 200; }));
    EXPECT_EQ(hooks->call("tray-state").first, 404);
    EXPECT_EQ(hooks->call("tray-click", "item=quit").first, 404);
    EXPECT_EQ(hooks->call("exit", "code=0").first, 200);
    EXPECT_EQ(exit_code_within(*child, kLimit), 0);
}

}  // namespace corvent::client::standin_test
