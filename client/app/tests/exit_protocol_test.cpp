// The close button, the tray's "quit" and menu, and desktop_exit over a
// recording shell and a scripted connection.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "corvent/client/app/exit_protocol.hpp"

namespace corvent::client::app {
namespace {
namespace exit_protocol_test {

// Records every call in order; spawned work waits until the test runs it.
class RecordingShell final : public ExitShell {
public:
    void show_main_window() override { log.push_back("show"); }
    void hide_main_window() override { log.push_back("hide"); }
    void close_main_window() override { log.push_back("close"); }
    void exit_application(int code) override { log.push_back("exit " + std::to_string(code)); }
    // The payload is logged as JSON text, so a string appears with its quotes and an absent
    // payload as null; expected log entries must be spelled the same way.
    void emit(std::string_view event, const json::Json& payload) override {
        log.push_back("emit " + std::string(event) + " " + payload.dump());
    }
    // Only the name is logged at this point. Effects of the work appear later in the log, which
    // lets a test tell what a handler did itself from what it left to the spawned work.
    void spawn(std::string name, std::function<void()> work) override {
        log.push_back("spawn " + name);
        pending.push_back(std::move(work));
    }
    // Each item leaves the queue before it runs, so work that spawns more work can append safely,
    // and the loop goes on until that has run too.
    void run_pending() {
        while (!pending.empty()) {
            auto work = std::move(pending.front());
            pending.pop_front();
            work();
        }
    }

    std::vector<std::string> log;
    std::deque<std::function<void()>> pending;
};

// Stands for the connection: it counts calls and replies from a script, without writing to the
// shell's log. Tests set its public fields before the step they want to influence.
class ScriptedRuntime final : public ExitRuntime {
public:
    // Each refusal is used once, front first; with none left the shutdown succeeds. One queued
    // text therefore means a first attempt that fails and a second that works. Authorisation is
    // not touched here, so a change in it comes from the code under test.
    std::expected<void, std::string> shutdown() override {
        ++shutdowns;
        if (refusals.empty()) return {};
        auto text = refusals.front();
        refusals.pop_front();
        return std::unexpected(text);
    }
    std::expected<void, json::Json> disconnect() override {
        ++disconnects;
        if (disconnect_error) return std::unexpected(*disconnect_error);
        return {};
    }
    bool exit_authorised() const override { return authorised; }
    void set_exit_authorised() override { authorised = true; }

    std::deque<std::string> refusals;
    // Unlike the refusals this is not used up: once set, every disconnect fails with the same
    // object.
    std::optional<json::Json> disconnect_error;
    bool authorised = false;
    int shutdowns = 0;
    int disconnects = 0;
};

// Holds one shell, runtime and desktop state per test, shared with the contexts it hands out, so
// that a test can inspect them after the handlers have run.
struct Rig {
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
    std::shared_ptr<ScriptedRuntime> runtime = std::make_shared<ScriptedRuntime>();
    std::shared_ptr<DesktopState> desktop = std::make_shared<DesktopState>("unused", true);
    int restores = 0;

    Rig(bool close_to_tray, bool tray) {
        desktop->close_to_tray = close_to_tray;
        desktop->tray_available = tray;
    }
    // The restore callback captures this Rig, so the Rig must outlive each context and any work
    // still holding a copy of one. The callback writes to the shell's log to make its order
    // against the window calls visible.
    ExitContext context() {
        return ExitContext{shell, runtime, desktop, [this] {
                               ++restores;
                               shell->log.push_back("restore-ui");
                           }};
    }
    // A close request as the window's close button makes it; whether it was stopped.
    bool close() {
        WindowEvent event{WindowEvent::Kind::CloseRequested};
        handle_close_requested(context(), event);
        return event.close_prevented;
    }
};

using Log = std::vector<std::string>;
// Ends in a blank because emit puts one between the event name and the payload; tests append the
// payload's JSON text directly.
const std::string kVeto = "emit runtime-shutdown-veto ";

}  // namespace exit_protocol_test

using exit_protocol_test::Log;
using exit_protocol_test::Rig;
using exit_protocol_test::kVeto;

TEST(CloseButton, EveryPathByTheFlagsAndTheShutdown) {
    struct Case {
        const char* name;
        bool close_to_tray;
        bool tray;
        bool authorised;
        std::optional<std::string> refusal;
        bool prevented;
        Log log;  // after the spawned work ran
        bool authorised_after;
    };
    // Hiding needs both close_to_tray and a working tray; with either one false the close leads to
    // a shutdown. An authorised exit comes before both flags, so the first case goes through with
    // an empty log although hiding was possible.
    const Case cases[] = {
        {"exit already authorised", true, true, true, std::nullopt, false, {}, true},
        {"hides into a working tray", true, true, false, std::nullopt, true, {"hide"}, false},
        {"tray failed: shutdown and close", true, false, false, std::nullopt, true,
         {"spawn shutdown-then-close", "close"}, true},
        {"tray off: shutdown and close", false, true, false, std::nullopt, true,
         {"spawn shutdown-then-close", "close"}, true},
        {"refused: text to the page, window stays", false, true, false, "core still stopping", true,
         {"spawn shutdown-then-close", kVeto + "\"core still stopping\""}, false},
    };
    for (const auto& test : cases) {
        Rig rig(test.close_to_tray, test.tray);
        rig.runtime->authorised = test.authorised;
        if (test.refusal) rig.runtime->refusals.push_back(*test.refusal);
        // Checked before the spawned work runs: the close is stopped at once, while the shutdown's
        // result is not yet known. The window closes later through close_main_window.
        EXPECT_EQ(rig.close(), test.prevented) << test.name;
        rig.shell->run_pending();
        EXPECT_EQ(rig.shell->log, test.log) << test.name;
        EXPECT_EQ(rig.runtime->authorised, test.authorised_after) << test.name;
        // A failed tray leads to a shutdown without changing the user's setting, so the flag must
        // read the same afterwards.
        EXPECT_TRUE(rig.desktop->close_to_tray.load() == test.close_to_tray) << test.name;
    }
}

// The first click uses up the refusal "busy" and leaves the exit unauthorised, so the second click
// starts a new shutdown, which succeeds and closes the window. The third finds the exit authorised
// and is not prevented.
TEST(CloseButton, ARefusedCloseRunsTheShutdownAgainOnTheNextClick) {
    Rig rig(false, false);
    rig.runtime->refusals.push_back("busy");
    EXPECT_TRUE(rig.close());
    rig.shell->run_pending();
    EXPECT_TRUE(rig.close());
    rig.shell->run_pending();
    EXPECT_EQ(rig.runtime->shutdowns, 2);
    EXPECT_EQ(rig.shell->log.back(), "close");
    EXPECT_FALSE(rig.close()) << "once authorised a close goes ahead";
}

// Both requests arrive before the spawned work runs. The first marks the desktop as exiting, so
// the second adds no spawn entry, and the flag stays set after success.
TEST(Quit, TwoQuitsDuringOneShutdownStartOne) {
    Rig rig(true, true);
    auto context = rig.context();
    request_app_exit(context);
    request_app_exit(context);
    rig.shell->run_pending();
    EXPECT_EQ(rig.runtime->shutdowns, 1);
    EXPECT_EQ(rig.shell->log, (Log{"spawn shutdown-then-exit", "exit 0"}));
    EXPECT_TRUE(rig.runtime->authorised);
    EXPECT_TRUE(rig.desktop->exiting.load()) << "the process is ending";
}

// A veto sent to a hidden window would go unnoticed, so "show" has to come first in the log. The
// refusal must also clear the exiting flag; otherwise the second quit would be ignored as a
// duplicate and the shutdown count would stay at 1.
TEST(Quit, ARefusalShowsTheWindowBeforeTheVetoAndAllowsAnotherTry) {
    Rig rig(true, true);
    rig.runtime->refusals.push_back("restore failed");
    auto context = rig.context();
    handle_tray_menu_event(context, "quit");
    rig.shell->run_pending();
    EXPECT_EQ(rig.shell->log, (Log{"spawn shutdown-then-exit", "show", kVeto + "\"restore failed\""}));
    EXPECT_FALSE(rig.desktop->exiting.load());
    EXPECT_FALSE(rig.runtime->authorised);
    handle_tray_menu_event(context, "quit");
    rig.shell->run_pending();
    EXPECT_EQ(rig.shell->log.back(), "exit 0");
    EXPECT_EQ(rig.runtime->shutdowns, 2);
}

// The reply is returned while the shutdown is still queued, so the caller gets its answer before
// the application can exit.
TEST(DesktopExit, AnswersNullBeforeTheShutdownRuns) {
    Rig rig(true, true);
    EXPECT_TRUE(desktop_exit(rig.context()).is_null());
    EXPECT_EQ(rig.runtime->shutdowns, 0);
    rig.shell->run_pending();
    EXPECT_EQ(rig.shell->log.back(), "exit 0");
}

TEST(TrayMenu, EachItemByItsId) {
    struct Case {
        const char* id;
        Log log;  // after the spawned work ran
    };
    // Ids match exactly, so "Quit" and the empty id do nothing. A successful disconnect logs
    // nothing beyond its spawn, and "restore-ui" runs its callback before showing the window.
    const Case cases[] = {
        {"show", {"show"}},
        {"settings", {"show", "emit desktop-open-settings null"}},
        {"disconnect", {"spawn disconnect-from-tray"}},
        {"restore-ui", {"restore-ui", "show"}},
        {"quit", {"spawn shutdown-then-exit", "exit 0"}},
        {"Quit", {}},
        {"", {}},
    };
    for (const auto& test : cases) {
        Rig rig(true, true);
        handle_tray_menu_event(rig.context(), test.id);
        rig.shell->run_pending();
        EXPECT_EQ(rig.shell->log, test.log) << test.id;
    }
}

TEST(TrayMenu, ARefusedDisconnectShowsTheWindowThenSendsTheErrorObject) {
    Rig rig(true, true);
    // The error is a whole object, not a text, and must reach the page with its fields intact
    // under the same event that carries shutdown refusals.
    rig.runtime->disconnect_error = json::Json{{"code", "proxy_restore_failed"}, {"requiresRecovery", true}};
    handle_tray_menu_event(rig.context(), "disconnect");
    EXPECT_EQ(rig.runtime->disconnects, 0) << "the menu handler only spawns";
    rig.shell->run_pending();
    EXPECT_EQ(rig.shell->log, (Log{"spawn disconnect-from-tray", "show",
                                   kVeto + R"({"code":"proxy_restore_failed","requiresRecovery":true})"}));
    EXPECT_FALSE(rig.runtime->authorised);
}

TEST(TrayIcon, TheLeftButtonShowsTheWindow) {
    Rig rig(true, true);
    handle_tray_icon_event(rig.context(), TrayEvent::LeftButtonUp);
    EXPECT_EQ(rig.shell->log, (Log{"show"}));
}

}  // namespace
}  // namespace corvent::client::app
