#include "corvent/client/app/command_guard.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "corvent/client/app/testing/scripted_dialogs.hpp"
#include "corvent/runtime/testing/fake_clock.hpp"

namespace corvent::client::app {
namespace command_guard_test {

using json::Json;
using namespace std::chrono_literals;

// The page's end of the bridge: every answer, in the order given.
class AnswerLog final : public ReplySink {
public:
    struct Answer {
        std::uint64_t id = 0;
        bool ok = false;
        Json value;
    };

    // Must be handed strict JSON with "ok" and "id". A failed ASSERT returns from this function,
    // so text that does not parse is reported but never recorded.
    void deliver(std::uint64_t, std::string text) override {
        const auto message = json::parse_strict(text);
        ASSERT_TRUE(message.has_value()) << text;
        const bool ok = (*message)["ok"].get<bool>();
        std::lock_guard lock(mutex_);
        // The ok flag picks the key to read: "value" for a result, "error" for a rejection.
        // Answer::value therefore holds either one, and a test has to look at ok or at the
        // expected text to tell them apart.
        answers_.push_back({(*message)["id"].get<std::uint64_t>(), ok, (*message)[ok ? "value" : "error"]});
        changed_.notify_all();
    }

    // Returns a copy of the first answer recorded under the id. An empty result means the call is
    // still pending, which the tests with an open dialog rely on.
    std::optional<Answer> answer_to(std::uint64_t id) const {
        std::lock_guard lock(mutex_);
        for (const auto& answer : answers_) {
            if (answer.id == id) return answer;
        }
        return std::nullopt;
    }

    // For answers given on another thread.
    Answer wait_for(std::uint64_t id) const {
        // The condition is checked under the lock before sleeping, so an answer that arrived
        // earlier returns at once instead of waiting for a notification that has already gone by.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            return std::ranges::any_of(answers_, [id](const Answer& answer) { return answer.id == id; });
        });
        // The search cannot come up empty: the lock is still held and answers_ only ever grows, so
        // the entry that ended the wait is there.
        return *std::ranges::find_if(answers_, [id](const Answer& answer) { return answer.id == id; });
    }

private:
    // Both are mutable so that the const lookups can lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Answer> answers_;
};

// The shell as the guard sees it: a dispatcher that records the command and
// the thread it ran on, a window handle or none, and a thread starter that
// runs the body on a new thread at once, keeps it for the test, or fails.
class RecordingShell final : public GuardShell {
public:
    enum class Threads { RunNow, Keep, Refuse };

    struct Dispatched {
        std::string cmd;
        std::thread::id thread;
    };

    Threads threads = Threads::RunNow;
    // Any non-null value would do, because the tests only compare it with the owner of the dialog
    // and never use it as a window.
    std::optional<void*> window = reinterpret_cast<void*>(0x5150);

    bool dispatch(Invocation invocation) override {
        {
            // The lock ends with this block, before the responder runs, so the answer is delivered
            // into the log without this mutex being held.
            std::lock_guard lock(mutex_);
            dispatched_.push_back({invocation.cmd, std::this_thread::get_id()});
        }
        // The answer echoes the command name, so a test can tell from the value alone that this
        // very command was dispatched.
        invocation.responder.resolve(Json("ran " + invocation.cmd));
        return true;
    }
    std::optional<void*> main_window_handle() override { return window; }
    // Returning false means the body was dropped and will never run. With Keep the call returns
    // while its answer is still open, and run_kept() finishes it later.
    bool start_detached(std::function<void()> body) override {
        switch (threads) {
        case Threads::Refuse:
            return false;
        case Threads::Keep:
            kept_.push_back(std::move(body));
            return true;
        case Threads::RunNow:
            break;
        }
        std::thread thread(std::move(body));
        {
            std::lock_guard lock(mutex_);
            // The id is read before join(), since a joined std::thread no longer reports one. The
            // lock is released before join() as well: the body may call dispatch(), which takes
            // the same mutex, and joining with it held would deadlock.
            started_.push_back(thread.get_id());
        }
        // Waiting here makes RunNow synchronous for the caller: when host_guard returns, the
        // dialog has been answered and call() can find the result in the log.
        thread.join();
        return true;
    }

    // Runs the oldest kept dialog thread's body on this thread.
    void run_kept() {
        // Stops the helper before front() and pop_front(), which are undefined on an empty deque.
        ASSERT_FALSE(kept_.empty());
        // The body is taken out of the queue before it runs, so the queue is already consistent if
        // the body leads to another start.
        auto body = std::move(kept_.front());
        kept_.pop_front();
        body();
    }
    std::vector<Dispatched> dispatched() const {
        std::lock_guard lock(mutex_);
        return dispatched_;
    }
    std::vector<std::thread::id> started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Dispatched> dispatched_;
    std::vector<std::thread::id> started_;
    std::deque<std::function<void()>> kept_;
};

class CommandGuardTest : public ::testing::Test {
protected:
    // The default member initialisers have already run when this body does, so the guard gets the
    // same shell, dialogs and clock that the tests hold. The gate is reachable only through
    // guard_.
    CommandGuardTest() {
        guard_ = CommandGuard{.shell = shell_,
                              .dialogs = dialogs_,
                              .clock = clock_,
                              .gate = std::make_shared<SharedConfirmGate>()};
    }

    // Calls the guard as the shell does; the answer (if any yet) to this call.
    std::optional<AnswerLog::Answer> call(std::string cmd, std::string webview = "main", std::string window = "main") {
        // Ids count up from 1 within each test, so the first call can be looked up later as id 1.
        const std::uint64_t id = ++next_id_;
        // True is expected for denied and cancelled calls too: it says the guard took the call,
        // while the outcome travels through the responder.
        EXPECT_TRUE(host_guard(guard_, Invocation{.window_label = std::move(window),
                                                  .webview_label = std::move(webview),
                                                  .cmd = std::move(cmd),
                                                  .args = Json::object(),
                                                  .responder = Responder(log_, 1, id)}));
        return log_->answer_to(id);
    }

    static Json rejected_with(std::string_view text) { return Json(std::string(text)); }
    bool gate_open() {
        // Bodies started through the shell can run on another thread, so the flag is read under
        // the gate's own mutex.
        std::lock_guard lock(guard_.gate->mutex);
        return guard_.gate->gate.open;
    }

    std::shared_ptr<AnswerLog> log_ = std::make_shared<AnswerLog>();
    std::shared_ptr<RecordingShell> shell_ = std::make_shared<RecordingShell>();
    // The starting script is No, so a privileged command ends as cancelled unless a test calls
    // answer() with a Yes first.
    std::shared_ptr<testing::ScriptedDialogs> dialogs_ = std::make_shared<testing::ScriptedDialogs>(false);
    std::shared_ptr<runtime::testing::FakeClock> clock_ = std::make_shared<runtime::testing::FakeClock>();
    CommandGuard guard_;
    std::uint64_t next_id_ = 0;
};

// Each row changes one thing in a call that would otherwise be accepted: the web view, the window
// or the command name. Comparison is exact, so a capital letter or a trailing space is enough to
// be denied.
TEST_F(CommandGuardTest, CallsFromElsewhereOrWithUnlistedNamesAreDenied) {
    struct Case {
        const char* name;
        std::string webview;
        std::string window;
        std::string cmd;
    };
    const std::vector<Case> cases = {
        {"another web view", "pay", "main", "runtime_snapshot"},
        {"another window", "main", "other", "runtime_snapshot"},
        {"a privileged command from another web view", "pay", "main", "helper_install"},
        {"a privileged command from another window", "main", "other", "update_install"},
        {"labels differing in case", "Main", "main", "runtime_snapshot"},
        {"a name differing in case", "main", "main", "Runtime_snapshot"},
        {"a privileged name differing in case", "main", "main", "Helper_install"},
        {"a trailing space", "main", "main", "runtime_snapshot "},
        {"a privileged name with a trailing space", "main", "main", "helper_install "},
        {"a name not on the list", "main", "main", "plugin:event|listen"},
        {"an empty name", "main", "main", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = call(c.cmd, c.webview, c.window);
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->value, rejected_with(kCommandDenied));
    }
    // Checked once for all rows: a denial comes before any question and leaves the gate closed, so
    // a denied privileged call cannot block a genuine one.
    EXPECT_TRUE(shell_->dispatched().empty());
    EXPECT_TRUE(dialogs_->asked().empty());
    EXPECT_FALSE(gate_open());
}

// The clock stands still through all of these calls, which shows that the five-second spacing does
// not apply to commands without a question.
TEST_F(CommandGuardTest, ListedCommandsWithoutPrivilegeAreDispatchedOnTheCallingThread) {
    for (const char* cmd : {"bundle_heartbeat", "runtime_snapshot", "connect", "helper_status", "kx_giftcard_redeem"}) {
        SCOPED_TRACE(cmd);
        const auto answer = call(cmd);
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(answer->ok);
        EXPECT_EQ(answer->value, Json(std::string("ran ") + cmd));
        // Keeps back() below from being called on an empty list.
        ASSERT_FALSE(shell_->dispatched().empty());
        EXPECT_EQ(shell_->dispatched().back().thread, std::this_thread::get_id());
    }
    EXPECT_TRUE(dialogs_->asked().empty());
    EXPECT_TRUE(shell_->started().empty());
}

TEST_F(CommandGuardTest, EachPrivilegedCommandAsksItsOwnQuestionOwnedByTheMainWindow) {
    struct Case {
        std::string cmd;
        GuardedAction action;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"helper_install", GuardedAction::HelperInstall,
         "允许安装或更新免提权 TUN 后台组件吗？\n这可能需要 Windows 管理员授权，不会自动开启 TUN。"},
        {"helper_uninstall", GuardedAction::HelperUninstall, "允许卸载免提权 TUN 后台组件吗？\n这可能需要 Windows 管理员授权。"},
        {"runtime_relaunch_as_admin", GuardedAction::RelaunchAsAdmin,
         "允许以管理员身份重新启动客户端吗？\n当前连接将安全断开，确认后还需 Windows 授权。不会自动开启 TUN。"},
        {"update_install", GuardedAction::UpdateInstall, "允许安装已验证的客户端更新吗？\n当前连接将安全断开，随后安装并重新启动。"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].cmd);
        EXPECT_EQ(classify_guarded_command(cases[i].cmd), cases[i].action);
        // Moves past the spacing rule; without it the second row would be answered as busy and ask
        // nothing.
        clock_->advance(5s);
        EXPECT_FALSE(call(cases[i].cmd)->ok);
        const auto asked = dialogs_->asked();
        // The dialogs object is shared by all rows, so the list grows by one per row and entry i
        // belongs to row i. The assertion also protects the indexing below.
        ASSERT_EQ(asked.size(), i + 1);
        EXPECT_EQ(asked[i].owner, *shell_->window);
        EXPECT_EQ(dialog_text_utf8(asked[i].caption), "Halvera · 操作确认");
        EXPECT_EQ(dialog_text_utf8(asked[i].text), cases[i].text);
        EXPECT_EQ(asked[i].style, 0x134u);
    }
    // A shared prefix such as helper_ does not make a command privileged, and neither does a near
    // miss in case or spacing. An empty result means that no question belongs to the name.
    for (const char* other : {"helper_status", "helper_self_update", "update_check", "Update_install", "update_install "}) {
        EXPECT_EQ(classify_guarded_command(other), std::nullopt) << other;
    }
}

TEST_F(CommandGuardTest, YesDispatchesTheCallOnTheDialogThread) {
    dialogs_->answer({true});
    const auto answer = call("update_install");
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->value, Json("ran update_install"));
    const auto dispatched = shell_->dispatched();
    ASSERT_EQ(dispatched.size(), 1u);
    ASSERT_EQ(shell_->started().size(), 1u);
    // Two checks are needed: the command ran on the thread the shell started, and that thread is
    // not the one that made the call.
    EXPECT_EQ(dispatched[0].thread, shell_->started()[0]);
    EXPECT_NE(dispatched[0].thread, std::this_thread::get_id());
    EXPECT_FALSE(gate_open());
}

TEST_F(CommandGuardTest, AnythingButYesCancelsWithoutRunningTheCommand) {
    struct Case {
        const char* name;
        bool yes;
        std::optional<void*> window;
        std::size_t questions;
    };
    // The rows without a usable window script a Yes on purpose. If the question were asked anyway,
    // the command would run, so both the answer and the question count would give it away.
    const std::vector<Case> cases = {
        {"No", false, reinterpret_cast<void*>(0x5150), 1},
        {"no window handle: nothing is asked", true, std::nullopt, 0},
        {"a null window handle: nothing is asked", true, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs_ = std::make_shared<testing::ScriptedDialogs>(c.yes);
        // The guard holds its own pointer, so replacing dialogs_ alone would leave it asking the
        // previous row's object. A new object also starts the question count at zero.
        guard_.dialogs = dialogs_;
        shell_->window = c.window;
        clock_->advance(5s);
        const auto answer = call("helper_install");
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->value, rejected_with(kConfirmationCancelled));
        EXPECT_EQ(dialogs_->asked().size(), c.questions);
        EXPECT_FALSE(gate_open());
    }
    EXPECT_TRUE(shell_->dispatched().empty());
}

TEST_F(CommandGuardTest, OneConfirmationAtATime) {
    shell_->threads = RecordingShell::Threads::Keep;
    EXPECT_FALSE(call("helper_install").has_value());  // pending on its dialog
    EXPECT_TRUE(gate_open());
    // A full minute rules out the spacing rule, so the busy answers below can only come from the
    // gate still being open.
    clock_->advance(60s);
    for (const char* cmd : {"helper_install", "helper_uninstall", "update_install"}) {
        const auto answer = call(cmd);
        ASSERT_TRUE(answer.has_value()) << cmd;
        EXPECT_EQ(answer->value, rejected_with(kConfirmationBusy)) << cmd;
    }
    // The script can be set this late because the question is not asked until run_kept() runs the
    // body.
    dialogs_->answer({true});
    shell_->run_kept();
    // Id 1 is the first call; the three refused ones took ids 2 to 4 and did not disturb it.
    EXPECT_EQ(log_->answer_to(1)->value, Json("ran helper_install"));
    EXPECT_FALSE(gate_open());
}

// Traced from the first start at 0 ms: 4900 ms and 4999 ms are refused, 5000 ms is let through.
// The gate is already closed by then, so only the time decides.
TEST_F(CommandGuardTest, ConfirmationsStartAtLeastFiveWholeSecondsApart) {
    EXPECT_EQ(call("helper_install")->value, rejected_with(kConfirmationCancelled));  // answered No at once
    clock_->advance(4900ms);
    EXPECT_EQ(call("runtime_relaunch_as_admin")->value, rejected_with(kConfirmationBusy));
    // Now at 4999 ms, which still counts as four whole seconds. The attempt refused at 4900 ms
    // must not restart the count, or the call 1 ms from here would be refused too.
    clock_->advance(99ms);
    EXPECT_EQ(call("runtime_relaunch_as_admin")->value, rejected_with(kConfirmationBusy));
    clock_->advance(1ms);
    EXPECT_EQ(call("runtime_relaunch_as_admin")->value, rejected_with(kConfirmationCancelled));
    // The two busy calls asked nothing, so only the first and the last call show up here.
    EXPECT_EQ(dialogs_->asked().size(), 2u);
}

TEST_F(CommandGuardTest, TheSpacingCountsFromTheStartOfALongDialog) {
    shell_->threads = RecordingShell::Threads::Keep;
    EXPECT_FALSE(call("helper_install").has_value());
    clock_->advance(30s);
    shell_->run_kept();  // answered No after 30 s
    shell_->threads = RecordingShell::Threads::RunNow;
    dialogs_->answer({true});
    // The clock has not moved since the dialog closed. Counting from the close would give 0 s and
    // a busy answer; counting from the start gives 30 s, and the call goes through.
    EXPECT_EQ(call("update_install")->value, Json("ran update_install"));
}

TEST(ConfirmGateRules, AClockReadingBeforeTheLastStartRefuses) {
    const auto start = runtime::testing::FakeClock::origin();
    ConfirmGate gate;
    ASSERT_TRUE(gate.try_begin(start));
    // Closed by hand, as after an answer, so the refusals below come from the clock reading and
    // not from an open gate.
    gate.open = false;
    EXPECT_FALSE(gate.try_begin(start - 1s));
    // Ten seconds back is the telling case: a check on the distance alone, ignoring its sign,
    // would see more than five seconds and accept it.
    EXPECT_FALSE(gate.try_begin(start - 10s));
    EXPECT_FALSE(gate.open);
    // A refused attempt leaves the recorded start alone. Had it moved back, a later call could
    // pass too early.
    EXPECT_EQ(gate.last_started, start);
    EXPECT_TRUE(gate.try_begin(start + 5s));
    EXPECT_EQ(gate.last_started, start + 5s);
}

TEST_F(CommandGuardTest, ADialogThreadThatCannotStartCancelsAndLeavesTheGateIdle) {
    shell_->threads = RecordingShell::Threads::Refuse;
    const auto answer = call("helper_uninstall");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value, rejected_with(kConfirmationCancelled));
    EXPECT_FALSE(gate_open());
    EXPECT_TRUE(dialogs_->asked().empty());
    // Later privileged commands are not refused for good.
    shell_->threads = RecordingShell::Threads::RunNow;
    dialogs_->answer({true});
    // Keeps the spacing rule out of this check, whether or not the failed start counted as one.
    clock_->advance(5s);
    EXPECT_EQ(call("helper_uninstall")->value, Json("ran helper_uninstall"));
}

// A user who leaves the question open until the test answers it.
class HeldDialogs final : public Dialogs {
public:
    // Announces the question and then blocks; the wait releases the mutex so that answer() can get
    // in. Neither flag is ever reset, so one object serves one question: a second ask() would
    // return the old answer at once.
    bool ask(const DialogRequest&) override {
        std::unique_lock lock(mutex_);
        asking_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return answer_.has_value(); });
        return *answer_;
    }
    // Waits on the flag rather than on the notification alone, so it also returns when the
    // question was asked before this call.
    void wait_until_asked() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return asking_; });
    }
    void answer(bool yes) {
        std::lock_guard lock(mutex_);
        answer_ = yes;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool asking_ = false;
    std::optional<bool> answer_;
};

// The shell's real thread start: the dialog blocks on a thread of its own.
class DetachedThreadShell final : public GuardShell {
public:
    // Called from both the test thread and the dialog thread; the shell has no fields, so it needs
    // no lock.
    bool dispatch(Invocation invocation) override {
        invocation.responder.resolve(Json("ran " + invocation.cmd));
        return true;
    }
    std::optional<void*> main_window_handle() override { return reinterpret_cast<void*>(0x5150); }
    bool start_detached(std::function<void()> body) override { return start_detached_thread(std::move(body)); }
};

TEST(CommandGuardWithAnOpenDialog, OtherCommandsAreAnsweredWhileTheQuestionIsOpen) {
    auto log = std::make_shared<AnswerLog>();
    auto dialogs = std::make_shared<HeldDialogs>();
    const CommandGuard guard{.shell = std::make_shared<DetachedThreadShell>(),
                             .dialogs = dialogs,
                             .clock = std::make_shared<runtime::testing::FakeClock>(),
                             .gate = std::make_shared<SharedConfirmGate>()};
    const auto invoke = [&](std::uint64_t id, std::string cmd) {
        EXPECT_TRUE(host_guard(guard, Invocation{.window_label = "main",
                                                 .webview_label = "main",
                                                 .cmd = std::move(cmd),
                                                 .args = Json::object(),
                                                 .responder = Responder(log, 1, id)}));
    };
    invoke(1, "helper_install");
    // Without this wait the calls below could run before the dialog thread has asked, and the test
    // would not show that they are answered during an open question.
    dialogs->wait_until_asked();
    invoke(2, "runtime_snapshot");
    invoke(3, "disconnect");
    invoke(4, "update_install");
    // These three are answered on the calling thread before host_guard returns, so a plain lookup
    // is enough.
    EXPECT_EQ(log->answer_to(2)->value, Json("ran runtime_snapshot"));
    EXPECT_EQ(log->answer_to(3)->value, Json("ran disconnect"));
    EXPECT_EQ(log->answer_to(4)->value, Json(std::string(kConfirmationBusy)));
    // Has to come before answer(): it proves that the first call was still pending while the
    // others were answered.
    EXPECT_FALSE(log->answer_to(1).has_value());
    dialogs->answer(true);
    // The dialog thread is not joined, so its answer may arrive at any moment after the Yes and
    // has to be waited for.
    const auto confirmed = log->wait_for(1);
    EXPECT_TRUE(confirmed.ok);
    EXPECT_EQ(confirmed.value, Json("ran helper_install"));
}

}  // namespace command_guard_test
}  // namespace corvent::client::app
