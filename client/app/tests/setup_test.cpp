// The setup step over a recording host: its order, each failure's text, and
// the start variants (isolated validation, --background, --relaunch).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "corvent/client/app/setup.hpp"
#include "corvent/testing/temp_dir.hpp"

namespace corvent::client::app {
namespace {
namespace setup_test {

namespace fs = std::filesystem;
using Log = std::vector<std::string>;

// Mutating calls append one line to `log` in call order. The folder queries, the process id and
// the isolation query leave no line, so an expected log need not account for them.
class RecordingHost final : public SetupHost {
public:
    explicit RecordingHost(fs::path data) : data_(std::move(data)) {}

    std::optional<fs::path> local_data_folder() override {
        // The count is a budget of successful answers. With 1 the first query gets the folder and
        // the next gets nothing, which lets a test make the folder vanish between two steps of one
        // run.
        if (data_answers == 0) return std::nullopt;
        --data_answers;
        return data_;
    }
    std::optional<fs::path> resource_folder() override {
        if (resource_answers == 0) return std::nullopt;
        --resource_answers;
        return fs::path("R:/app");
    }
    fs::path temporary_folder() override { return "T:/tmp"; }
    unsigned long process_id() override { return 4242; }
    std::expected<void, std::string> create_account_state(const fs::path& data) override {
        log.push_back("account " + data.generic_string());
        // The line is logged before the refusal is returned, so a failing call is still the last
        // entry in `log`. The failure table relies on that for its `last_call` column.
        if (account_error) return std::unexpected(*account_error);
        return {};
    }
    void detach_claude_plans() override { log.push_back("detach plans"); }
    void set_probe_core(const fs::path& executable, const fs::path& work) override {
        log.push_back("probe core " + executable.generic_string() + " " + work.generic_string());
    }
    void manage_account_state() override { log.push_back("manage account"); }
    std::expected<void, std::string> create_runtime_state(const fs::path& core, const fs::path& work,
                                                          bool isolated) override {
        // The suffix appears just when the flag is set, so the plain expected strings also prove
        // that a normal run passes false.
        log.push_back("runtime " + core.generic_string() + " " + work.generic_string() + (isolated ? " isolated" : ""));
        if (runtime_error) return std::unexpected(*runtime_error);
        return {};
    }
    std::expected<void, std::string> create_updater(const fs::path& data) override {
        log.push_back("updater " + data.generic_string());
        if (updater_error) return std::unexpected(*updater_error);
        return {};
    }
    void spawn_update_task() override { log.push_back("update task"); }
    void manage_updater() override { log.push_back("manage updater"); }
    void manage_desktop_state(std::shared_ptr<DesktopState> state) override {
        // The shared pointer is kept before the line is built, because the line reads
        // `close_to_tray` through it. Tests later read the same object and so see what setup_app
        // changes after this call.
        desktop = std::move(state);
        log.push_back(std::string("desktop close-to-tray ") + (desktop->close_to_tray ? "on" : "off"));
    }
    std::expected<void, std::string> create_tray(TrayOptions options) override {
        log.push_back("tray");
        // The options are stored before the refusal is checked, so they can be inspected even when
        // the tray was refused.
        tray = std::move(options);
        if (tray_refused) return std::unexpected(std::string("Shell_NotifyIconW failed"));
        return {};
    }
    void append_relaunch_timing(std::string_view stage) override { log.push_back("timing " + std::string(stage)); }
    void publish_app_handle() override { log.push_back("publish"); }
    void set_shutdown_level(unsigned level) override { log.push_back("shutdown level " + std::to_string(level)); }
    void start_session_watcher() override { log.push_back("watcher"); }
    void spawn_watchdog() override { log.push_back("watchdog"); }
    void spawn_bundle_tasks(bool background) override {
        log.push_back(std::string("bundle tasks") + (background ? " background" : ""));
    }
    void hide_main_window() override { log.push_back("hide"); }
    bool runtime_isolated() override { return isolated_runtime; }
    std::expected<void, std::string> set_main_window_title(const std::string& title) override {
        log.push_back("title " + title);
        if (title_error) return std::unexpected(*title_error);
        return {};
    }

    // A full run asks for the data folder at the account, runtime, update and desktop steps, so
    // 100 does not run out. A test that wants a failure lowers the count to 0, 1, 2 or 3.
    int data_answers = 100;
    int resource_answers = 100;
    std::optional<std::string> account_error;
    std::optional<std::string> runtime_error;
    std::optional<std::string> updater_error;
    std::optional<std::string> title_error;
    // A refused tray is no setup error: setup_app still succeeds and just leaves `tray_available`
    // false.
    bool tray_refused = false;
    bool isolated_runtime = false;
    // Null until manage_desktop_state is called, so a test may dereference it only after setup got
    // that far.
    std::shared_ptr<DesktopState> desktop;
    std::optional<TrayOptions> tray;
    Log log;

private:
    fs::path data_;
};

// No test writes a preferences file under this path, so runs that use it see the default,
// close-to-tray on.
const std::string kData = "D:/data";

}  // namespace setup_test

using setup_test::Log;
using setup_test::RecordingHost;

TEST(SetupApp, RunsItsStepsInOrder) {
    RecordingHost host(setup_test::kData);
    ASSERT_TRUE(setup_app(host, SetupFlags{}));
    // The whole vector is compared, so an extra, missing or swapped call fails. The paths come
    // from the host's answers: R:/app gives the core folder R:/app/resources/mihomo, and D:/data
    // gives separate work folders for the core check and the runtime.
    EXPECT_EQ(host.log, (Log{
                            "account D:/data",
                            "probe core R:/app/resources/mihomo/mihomo.exe D:/data/runtime/core-check",
                            "manage account",
                            "runtime R:/app/resources/mihomo D:/data/runtime/mihomo",
                            "updater D:/data",
                            "update task",
                            "manage updater",
                            "desktop close-to-tray on",
                            "tray",
                            "publish",
                            "shutdown level 1023",
                            "watcher",
                            "watchdog",
                            "bundle tasks",
                        }));
    // The state is handed to the host before the tray is created, yet its flag must reflect how
    // the tray turned out. Reading it through the shared pointer shows the final value.
    EXPECT_TRUE(host.desktop->tray_available.load());
}

TEST(SetupApp, StartVariants) {
    struct Case {
        const char* name;
        SetupFlags flags;
        bool tray_refused;
        bool isolated_runtime;
        Log tail;  // the calls from the tasks on
    };
    // Hiding depends on the tray: a hidden window with no tray icon would leave the user nothing
    // to bring it back with. The third row has no flags at all, so the title follows from what the
    // runtime reports and not from the command line.
    const Case cases[] = {
        {"background with a tray hides", {.background = true}, false, false, {"bundle tasks background", "hide"}},
        {"background without a tray stays visible", {.background = true}, true, false, {"bundle tasks background"}},
        {"isolated runtime sets the title", {}, false, true, {"bundle tasks", "title Halvera · 隔离验证"}},
    };
    for (const auto& test : cases) {
        RecordingHost host(setup_test::kData);
        host.tray_refused = test.tray_refused;
        host.isolated_runtime = test.isolated_runtime;
        ASSERT_TRUE(setup_app(host, test.flags)) << test.name;
        // Comparing from the end also proves that nothing follows. For the refused tray the tail
        // is the single entry "bundle tasks background", so a "hide" after it would shift the
        // window and fail.
        const Log tail(host.log.end() - static_cast<long>(test.tail.size()), host.log.end());
        EXPECT_EQ(tail, test.tail) << test.name;
        EXPECT_EQ(host.desktop->tray_available.load(), !test.tray_refused) << test.name;
    }
}

TEST(SetupApp, RelaunchRecordsTheWindowReadyStageBeforePublishing) {
    RecordingHost host(setup_test::kData);
    ASSERT_TRUE(setup_app(host, SetupFlags{.relaunch = true}));
    // The neighbours are checked instead of a fixed index, so the test pins the stage between the
    // tray and the publishing step without depending on how many calls come earlier.
    const auto at = std::find(host.log.begin(), host.log.end(), "timing window-ready");
    ASSERT_NE(at, host.log.end());
    EXPECT_EQ(*(at - 1), "tray");
    EXPECT_EQ(*(at + 1), "publish");
}

TEST(SetupApp, IsolatedValidationDetachesThePlansAndWorksInTheTemporaryFolder) {
    RecordingHost host(setup_test::kData);
    // The flag passed to setup_app does not change what this host reports about its runtime, so
    // both are set to describe one consistent isolated run.
    host.isolated_runtime = true;
    ASSERT_TRUE(setup_app(host, SetupFlags{.isolated_validation = true}));
    // The runtime call stays at index 3, as in the normal order, although the detaching has been
    // added before it. So at least one call that normally precedes it is left out here.
    EXPECT_EQ(host.log[1], "detach plans");
    // The work folder is built from the temporary folder T:/tmp and the process id 4242 and not
    // from D:/data. The id in the name keeps two isolated processes apart, while the core still
    // comes from the resource folder.
    EXPECT_EQ(host.log[3], "runtime R:/app/resources/mihomo T:/tmp/quendara-isolated-4242 isolated");
    ASSERT_TRUE(host.tray);
    EXPECT_EQ(host.tray->tooltip, "Halvera · 隔离验证（不接管系统网络）");
}

TEST(SetupApp, FailuresEndTheStepWithTheirText) {
    struct Case {
        const char* name;
        int data_answers;
        int resource_answers;
        std::optional<std::string> account_error;
        std::optional<std::string> runtime_error;
        std::optional<std::string> updater_error;
        std::optional<std::string> title_error;
        std::string expected;
        // The last line in the log when setup stops; empty when it failed before the first logged
        // call. It proves that no later step ran after the error.
        std::string last_call;
    };
    // The data folder counts pick the failing step: 0 fails at once, 1 covers the account step, 2
    // also the runtime step and 3 also the updater. Missing resources are passed over at the probe
    // core and become an error only at the runtime step. The account error is replaced by a fixed
    // text, while runtime, updater and title errors come through unchanged.
    const Case cases[] = {
        {"no data folder", 0, 100, {}, {}, {}, {}, std::string(kNoDataFolderText), ""},
        {"account state refused, cause dropped", 100, 100, "DPAPI: access denied", {}, {}, {},
         std::string(kSecureStorageText), "account D:/data"},
        {"no resources: no probe core, then the runtime step fails", 100, 0, {}, {}, {}, {},
         std::string(kNoResourcesText), "manage account"},
        {"data folder gone at the runtime step", 1, 100, {}, {}, {}, {}, std::string(kNoDataFolderText),
         "manage account"},
        {"runtime state refused with its own text", 100, 100, {}, "端口不可用", {}, {}, "端口不可用",
         "runtime R:/app/resources/mihomo D:/data/runtime/mihomo"},
        {"data folder gone at the update step", 2, 100, {}, {}, {}, {}, std::string(kNoDataFolderForUpdatesText),
         "runtime R:/app/resources/mihomo D:/data/runtime/mihomo"},
        {"updater refused with its own text: no task, nothing managed", 100, 100, {}, {}, "无法初始化更新组件。", {},
         "无法初始化更新组件。", "updater D:/data"},
        {"data folder gone at the desktop step", 3, 100, {}, {}, {}, {}, std::string(kNoPreferencesFolderText),
         "manage updater"},
        {"title refused", 100, 100, {}, {}, {}, "SetWindowTextW failed", "SetWindowTextW failed",
         "title Halvera · 隔离验证"},
    };
    for (const auto& test : cases) {
        RecordingHost host(setup_test::kData);
        host.data_answers = test.data_answers;
        host.resource_answers = test.resource_answers;
        host.account_error = test.account_error;
        host.runtime_error = test.runtime_error;
        host.updater_error = test.updater_error;
        host.title_error = test.title_error;
        // The title is set only for an isolated runtime, so without this the last row would never
        // reach its error. The other rows stop earlier and are not affected.
        host.isolated_runtime = true;
        auto done = setup_app(host, SetupFlags{});
        ASSERT_FALSE(done) << test.name;
        EXPECT_EQ(done.error(), test.expected) << test.name;
        // Calling back() on an empty vector is undefined, so an empty log is mapped to the empty
        // string the first row expects.
        EXPECT_EQ(host.log.empty() ? std::string() : host.log.back(), test.last_call) << test.name;
    }
}

TEST(SetupApp, TheDesktopStateStartsFromThePreferencesFile) {
    corvent::testing::TempDir dir;
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // flushed and closed before setup_app reads it. The value false is the opposite of the
    // default, which proves the file was used.
    std::ofstream(dir / "desktop-preferences.json") << R"({"closeToTray":false})";
    RecordingHost host(dir.path());
    ASSERT_TRUE(setup_app(host, SetupFlags{}));
    EXPECT_FALSE(host.desktop->close_to_tray.load());
    EXPECT_EQ(host.desktop->preferences_path, dir / "desktop-preferences.json");
    EXPECT_FALSE(host.desktop->exiting.load());
}

TEST(TrayOptions, TooltipAndMenuInOrder) {
    const auto options = tray_options(false);
    EXPECT_EQ(options.tooltip, "Halvera · 后台运行");
    std::vector<std::pair<std::string, std::string>> menu;
    // The items are reduced to id and text pairs, so one comparison covers both columns and the
    // order, and the callbacks stay out of it.
    for (const auto& item : options.menu) menu.emplace_back(item.id, item.text);
    EXPECT_EQ(menu, (std::vector<std::pair<std::string, std::string>>{{"show", "打开Halvera"},
                                                                      {"settings", "设置"},
                                                                      {"disconnect", "断开连接"},
                                                                      {"restore-ui", "恢复默认界面"},
                                                                      {"quit", "断开并退出"}}));
}

}  // namespace
}  // namespace corvent::client::app
