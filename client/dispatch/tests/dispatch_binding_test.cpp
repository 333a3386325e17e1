// A few rows end to end over the client's real states in temporary folders:
// the call goes through the table to the owner's function and its answer (or
// its refusal) reaches the page unchanged.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "corvent/auth/testing/scripted_auth_backend.hpp"
#include "corvent/client/app/autostart.hpp"
#include "corvent/client/app/desktop_state.hpp"
#include "corvent/client/dispatch/command_table.hpp"
#include "corvent/client_update/testing/recording_launch.hpp"
#include "corvent/client_update/updater.hpp"
#include "corvent/http/testing/scripted_transport.hpp"
#include "corvent/runtime/testing/fake_clock.hpp"
#include "corvent/login/account_commands.hpp"
#include "corvent/login/app_state.hpp"
#include "corvent/login/testing/scripted_subscription_fetcher.hpp"
#include "corvent/runtime/testing/test_data_protector.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "dispatch_test_host.hpp"

namespace corvent::client::dispatch {
namespace {

using test_host::PageEntry;
using test_host::RecordingDispatchHost;

// One call through the client's table, its one answer.
PageEntry call_through_table(const std::shared_ptr<RecordingDispatchHost>& host, const char* cmd, json::Json args) {
    // The host must not have answered a call before: the wait returns the first answer in its log
    // and the count below covers the whole log. Tasks are joined after the wait, so a second
    // answer sent late by a task is still counted.
    EXPECT_TRUE(dispatch(command_table(), host, host->invocation(cmd, std::move(args)))) << cmd;
    auto answer = host->log->wait_answer();
    host->finish_tasks();
    EXPECT_TRUE(answer.has_value()) << cmd;
    EXPECT_EQ(host->log->answers().size(), 1u) << cmd;
    // With no answer inside the wait, the caller gets a default entry (kind Event, null value), so
    // its own checks fail in place of reading an empty optional.
    return answer ? *answer : PageEntry{};
}

class DispatchBindingTest : public ::testing::Test {
protected:
    // Each call makes a new host and a new desktop state over the same preferences file.
    // `desktop_` follows the latest state, so checks through it must come before the next call.
    std::shared_ptr<RecordingDispatchHost> host_with_desktop(bool close_to_tray, bool tray) {
        auto host = std::make_shared<RecordingDispatchHost>();
        auto desktop = std::make_shared<app::DesktopState>(preferences_, close_to_tray);
        desktop->tray_available = tray;
        host->states().manage<app::DesktopState>(desktop);
        desktop_ = desktop;
        return host;
    }

    corvent::testing::TempDir dir_;
    // Built from `dir_`, which therefore has to be declared above it.
    std::filesystem::path preferences_ = dir_.path() / std::string(app::kPreferencesFile);
    std::shared_ptr<app::DesktopState> desktop_;
};

// The preference is reported off without a tray, whatever is stored.
TEST_F(DispatchBindingTest, DesktopSnapshotReadsTheDesktopState) {
    struct Case {
        bool close_to_tray;
        bool tray;
        json::Json expected;
    };
    // Row one has the preference stored as true but no tray, so both fields come back false. Rows
    // two and three have a tray, and there `closeToTray` follows the stored value.
    const std::vector<Case> cases = {
        {true, false, json::Json{{"closeToTray", false}, {"trayAvailable", false}}},
        {true, true, json::Json{{"closeToTray", true}, {"trayAvailable", true}}},
        {false, true, json::Json{{"closeToTray", false}, {"trayAvailable", true}}},
    };
    for (const auto& c : cases) {
        // A new host for each row, because the helper expects exactly one answer in the log.
        auto host = host_with_desktop(c.close_to_tray, c.tray);
        const auto answer = call_through_table(host, "desktop_snapshot", json::Json::object());
        EXPECT_EQ(answer.kind, PageEntry::Kind::Resolved);
        EXPECT_EQ(answer.value, c.expected);
    }
}

TEST_F(DispatchBindingTest, CloseToTrayIsSavedOrLeftAloneWhenRefused) {
    auto host = host_with_desktop(true, true);
    // The empty object has no `enabled` key, so the call is refused before the state or the file
    // is touched.
    const auto refused = call_through_table(host, "desktop_set_close_to_tray", json::Json::object());
    EXPECT_EQ(refused.kind, PageEntry::Kind::Rejected);
    EXPECT_TRUE(desktop_->close_to_tray);
    // Building the state writes nothing, so a file here could only come from the refused call.
    EXPECT_FALSE(std::filesystem::exists(preferences_));

    // `desktop_` now points at this second state, and the checks below read that one.
    host = host_with_desktop(true, true);
    const auto saved = call_through_table(host, "desktop_set_close_to_tray", json::Json{{"enabled", false}});
    EXPECT_EQ(saved.kind, PageEntry::Kind::Resolved);
    EXPECT_EQ(saved.value, json::Json({{"closeToTray", false}, {"trayAvailable", true}}));
    // Memory and file are checked apart, because the row has to change both: the running client
    // uses the state, the next start the file.
    EXPECT_FALSE(desktop_->close_to_tray);
    EXPECT_FALSE(app::read_close_to_tray(preferences_));
}

TEST_F(DispatchBindingTest, AutostartRowsReachTheRunValueAndTheMarker) {
    auto host = std::make_shared<RecordingDispatchHost>();
    // Only the path is handed out as the running program; the test puts no file there.
    host->program = dir_.path() / "quendara-windows.exe";
    // The in-memory registry gets the run key first, so the row has a key to write its value
    // under.
    host->registry.add_key(app::kRunKey);
    const auto on = call_through_table(host, "autostart_set", json::Json{{"enabled", true}});
    EXPECT_EQ(on.value, json::Json({{"enabled", true}}));
    // Read straight from the registry, so an answer that merely echoes `enabled` is not enough.
    EXPECT_TRUE(app::autostart_enabled(host->registry));
    // A sync row: answered before dispatch returns.
    ASSERT_TRUE(dispatch(command_table(), host, host->invocation("autostart_snapshot", json::Json::object())));
    // The first answer is from `autostart_set`, the second from this call. The helper has already
    // shut the task runner down, so reusing the host works only because this row needs no task.
    ASSERT_EQ(host->log->answers().size(), 2u);
    EXPECT_EQ(host->log->answers().back().value, json::Json({{"enabled", true}}));

    host = std::make_shared<RecordingDispatchHost>();
    host->marker = dir_.path() / std::string(app::kResumeMarkerFile);
    // Taking the resume marker removes it, so two files with the same content are needed: one for
    // the owner's function called directly, one for the row.
    const auto beside = dir_.path() / "owner-copy.json";
    for (const auto& path : {*host->marker, beside}) std::ofstream(path) << R"({"mode":"tun"})";
    const json::Json owner = app::autostart_take_resume(beside, false);
    // Without this check two null results would compare equal below and the test would prove
    // nothing.
    ASSERT_FALSE(owner.is_null());
    const auto resumed = call_through_table(host, "autostart_take_resume", json::Json::object());
    EXPECT_EQ(resumed.value, owner);
    EXPECT_FALSE(std::filesystem::exists(*host->marker));
}

// The account rows over an account state on a fresh data folder: the
// snapshot is the owner's, and a state-less call is refused by name.
TEST_F(DispatchBindingTest, SessionSnapshotAnswersTheAccountStatesSummary) {
    auto auth = std::make_shared<auth::testing::ScriptedAuthBackend>();
    auto fetcher = std::make_shared<login::testing::ScriptedSubscriptionFetcher>();
    // Both factories hand back the scripted objects through captured shared pointers, so the state
    // never builds a real backend or fetcher.
    auto state = login::AppState::create(
        dir_.path() / "data", std::make_shared<runtime::testing::TestDataProtector>(),
        [auth]() -> std::expected<std::shared_ptr<auth::AuthBackend>, std::string> { return auth; },
        [fetcher]() -> std::expected<std::shared_ptr<login::SubscriptionFetcher>, std::string> { return fetcher; });
    ASSERT_TRUE(state.has_value()) << state.error().display();

    // This host has no states at all, so the lookup of `AppState` fails and the text names both
    // the state and the command.
    auto missing = std::make_shared<RecordingDispatchHost>();
    const auto refused = call_through_table(missing, "session_snapshot", json::Json::object());
    EXPECT_EQ(refused.value, json::Json("state `AppState` for command `session_snapshot` is not registered"));

    auto host = std::make_shared<RecordingDispatchHost>();
    host->states().manage<login::AppState>(*state);
    for (const char* cmd : {"session_snapshot", "profile_snapshot"}) {
        const auto answer = call_through_table(host, cmd, json::Json::object());
        EXPECT_EQ(answer.kind, PageEntry::Kind::Resolved) << cmd;
        // The owner's function runs on the same state object the row used, so equal values mean
        // the table passed the summary on without reshaping it.
        const auto owner = std::string(cmd) == "session_snapshot" ? login::session_snapshot(**state)
                                                                  : login::profile_snapshot(**state);
        ASSERT_TRUE(owner.has_value());
        EXPECT_EQ(answer.value, *owner) << cmd;
        // The next command needs an empty log again, while the account state stays the same one.
        host = std::make_shared<RecordingDispatchHost>();
        host->states().manage<login::AppState>(*state);
    }
}

// The updater's events go to the same page log as the answers.
class BindingUpdaterShell final : public bundle::BundleShell {
public:
    explicit BindingUpdaterShell(RecordingDispatchHost& host) : host_(host) {}
    void emit(std::string_view event, std::string_view payload_json) override {
        // The payload arrives as JSON text and is parsed for the log. It must be valid JSON, since
        // the result is dereferenced directly.
        host_.emit(event, *json::parse_strict(payload_json));
    }
    void reload_main_webview() override {}
    void exit_application() override {}

private:
    RecordingDispatchHost& host_;
};

class BindingFixedWall final : public update_guard::WallClock {
public:
    // A constant time keeps the updater's wall clock independent of the machine's.
    std::uint64_t unix_seconds() override { return 1'800'000'000; }
};

// An updater over a data folder in the scratch folder, its events into the host's page log.
struct BindingUpdaterRig {
    // Declared first because `shell` is initialised from `*host`.
    std::shared_ptr<RecordingDispatchHost> host = std::make_shared<RecordingDispatchHost>();
    BindingUpdaterShell shell{*host};
    runtime::testing::FakeClock clock;
    BindingFixedWall wall;
    client_update::testing::RecordingLaunch launch;
    std::shared_ptr<client_update::Updater> updater;

    explicit BindingUpdaterRig(const std::filesystem::path& data) {
        client_update::UpdaterSetup setup{data, "1.0.25", data.parent_path() / "client.exe", 4242,
                                          std::make_shared<http::testing::ScriptedTransport>(), "download.example",
                                          {}, shell, update_guard::system_guard_files(), files::system_write_ops(),
                                          clock, wall, launch};
        auto made = client_update::Updater::create(std::move(setup));
        // A constructor cannot use the ASSERT macros, so a failed creation is only recorded here
        // and `updater` stays null. Each test checks the pointer before using it.
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
        if (made) updater = *made;
        host->states().manage<client_update::Updater>(updater);
    }
};

// The setting saved: the page gets "update-phase" first, then the answer,
// both with the new value. Not saved: the fixed text, no event, no change.
TEST_F(DispatchBindingTest, AutoInstallSettingEmitsBeforeItsAnswerOrChangesNothing) {
    BindingUpdaterRig rig(dir_.path() / "data");
    ASSERT_NE(rig.updater, nullptr);
    // Entries logged while the updater was being set up are skipped by starting from this
    // position.
    const auto start = static_cast<std::ptrdiff_t>(rig.host->log->entries().size());
    ASSERT_TRUE(dispatch(command_table(), rig.host, rig.host->invocation("update_set_auto_install",
                                                                          json::Json{{"enabled", false}})));
    // Read without waiting, so the row has to emit and answer before dispatch returns. `entries()`
    // is used because `answers()` would drop the event and with it the order.
    const auto all = rig.host->log->entries();
    const std::vector<PageEntry> entries(all.begin() + start, all.end());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].kind, PageEntry::Kind::Event);
    EXPECT_EQ(entries[0].name, "update-phase");
    EXPECT_EQ(entries[0].value.at("autoInstall"), false);
    EXPECT_EQ(entries[1].kind, PageEntry::Kind::Resolved);
    EXPECT_EQ(entries[1].value.at("autoInstall"), false);

    // A plain file takes the data folder's path, so the setting cannot be saved beneath it. The
    // updater itself can still be created.
    std::ofstream(dir_.path() / "blocked") << "a file where the data folder should be";
    BindingUpdaterRig blocked(dir_.path() / "blocked");
    ASSERT_NE(blocked.updater, nullptr);
    // Taken before the call and compared at the end, to show that the failed save left the status
    // as it was.
    const auto before = blocked.updater->update_status();
    const auto blocked_start = static_cast<std::ptrdiff_t>(blocked.host->log->entries().size());
    ASSERT_TRUE(dispatch(command_table(), blocked.host, blocked.host->invocation("update_set_auto_install",
                                                                                  json::Json{{"enabled", false}})));
    const auto blocked_all = blocked.host->log->entries();
    const std::vector<PageEntry> refused(blocked_all.begin() + blocked_start, blocked_all.end());
    // One entry means the refusal came alone, with no `update-phase` ahead of it.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].kind, PageEntry::Kind::Rejected);
    EXPECT_EQ(refused[0].value, json::Json("设置没有保存成功。"));
    EXPECT_EQ(blocked.updater->update_status(), before);
}

}  // namespace
}  // namespace corvent::client::dispatch
