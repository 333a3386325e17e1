// The client program as a process under Wine: the shipped program for the
// start modes that end before the single-instance lock is passed, and the
// test build (stand-in web view, scripted dialogs) for everything past it:
// the shipped program asks about a missing runtime in a message box, which
// never returns under Wine.
#include <algorithm>

#include "client_run.hpp"

namespace {

using corvent::testing::read_text;
using namespace corvent::client::standin_test;
using namespace std::chrono_literals;

// Returns the exit code, -1 if the program could not be started, or -2 if it did not end within
// kLimit. The negative values cannot be mistaken for the codes the tests expect: 0, 1, 2 and 101.
int run_to_end(const ClientRun& run, const char* program, std::vector<std::string> arguments) {
    auto child = run.start(program, std::move(arguments));
    if (!child) return -1;
    return exit_code_within(*child, kLimit).value_or(-2);
}

// The test build with the browser runtime reported missing and the user
// answering No to the installation question: the start ends with 0.
std::unique_ptr<corvent::process::ChildProcess> start_without_runtime(const ClientRun& run,
                                                                     std::vector<std::string> arguments) {
    return run.start(CORVENT_STANDIN_CLIENT_EXE, std::move(arguments), "url.txt",
                     {{"CORVENT_STANDIN_WEBVIEW2_MISSING", "1"},
                      {"CORVENT_TEST_DIALOG_ANSWERS", "no"},
                      {"CORVENT_TEST_DIALOG_LOG", run.dialog_log().string()}});
}

// Uses the same -1 and -2 as run_to_end for a failed start and for a timeout.
int run_without_runtime(const ClientRun& run, std::vector<std::string> arguments) {
    auto child = start_without_runtime(run, std::move(arguments));
    if (!child) return -1;
    return exit_code_within(*child, kLimit).value_or(-2);
}

// The instance mutex as a running client holds it.
struct HeldMutex {
    // FALSE means the mutex is created but not owned. A named mutex exists as long as some handle
    // to it is open, so it is the open handle that stands for the running client, and closing it
    // frees the name.
    HANDLE handle = CreateMutexW(nullptr, FALSE, L"Local\\quendara.WindowsClient");
    ~HeldMutex() { release(); }
    // Can be called in mid-test and again by the destructor: the exchange leaves a null handle, so
    // the second call does nothing.
    void release() {
        if (handle != nullptr) CloseHandle(std::exchange(handle, nullptr));
    }
};

// A hidden window of the client's class and title, standing for the running client's.
struct RunningWindow {
    HWND window = nullptr;
    RunningWindow() {
        WNDCLASSEXW registration{};
        registration.cbSize = sizeof(registration);
        registration.lpfnWndProc = DefWindowProcW;
        registration.hInstance = GetModuleHandleW(nullptr);
        registration.lpszClassName = L"quendaraMainWindow";
        RegisterClassExW(&registration);
        // Without WS_VISIBLE the window starts hidden, which the test relies on to notice that it
        // was shown.
        window = CreateWindowExW(0, L"quendaraMainWindow", L"Halvera", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~RunningWindow() {
        // The window goes first, because UnregisterClassW fails while a window of the class still
        // exists.
        DestroyWindow(window);
        UnregisterClassW(L"quendaraMainWindow", GetModuleHandleW(nullptr));
    }
};

TEST(ClientProgram, SecondStartShowsTheRunningWindowAndEndsWithZero) {
    ClientRun run;
    HeldMutex held;
    ASSERT_NE(held.handle, nullptr);
    RunningWindow running;
    ASSERT_NE(running.window, nullptr);
    // Rules out a window that was visible from the start, so that its showing later can be put
    // down to the second start.
    ASSERT_FALSE(IsWindowVisible(running.window));
    EXPECT_EQ(run_to_end(run, CORVENT_CLIENT_EXE, {}), 0);
    EXPECT_TRUE(wait_until([&] { return IsWindowVisible(running.window) != FALSE; }));
    EXPECT_FALSE(std::filesystem::exists(run.data() / "crash.log"));
}

TEST(ClientProgram, IsolatedStartTakesItsOwnMutexBesideANormalInstance) {
    ClientRun run;
    // The normal mutex stays held for the whole run, so a start that used the same name could not
    // log that it had acquired it.
    HeldMutex held;
    // A relaunch logs when it holds its mutex: the isolated one is free at once.
    EXPECT_EQ(run_without_runtime(run, {"--isolated-validation", "--relaunch"}), 0);
    EXPECT_NE(read_text(run.data() / "relaunch-timing.log").find("instance-lock-acquired"), std::string::npos);
}

TEST(ClientProgram, RelaunchWaitsForTheMutexThenLogsItsStagesInOrder) {
    ClientRun run;
    HeldMutex held;
    // Started without waiting for its end, because the test has to watch the process while the
    // mutex is still held.
    auto child = start_without_runtime(run, {"--relaunch"});
    ASSERT_TRUE(child);
    const auto log = run.data() / "relaunch-timing.log";
    // The first stage must be in the log before the mutex is judged; otherwise the missing second
    // stage below could just mean that the process had not got that far.
    ASSERT_TRUE(wait_until([&] { return read_text(log).find("new-process-started") != std::string::npos; }));
    // The old instance takes a while to shut down.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(read_text(log).find("instance-lock-acquired"), std::string::npos);
    held.release();
    // Once the mutex is free the start goes on to the missing runtime, gets the answer No and ends
    // with 0.
    EXPECT_EQ(exit_code_within(*child, kLimit), 0);
    const std::string text = read_text(log);
    // The spaces on both sides keep one id from matching inside another: " pid=412 " is not found
    // in " pid=4127 ".
    const std::string pid = " pid=" + std::to_string(child->pid()) + " ";
    const auto started = text.find(pid + "new-process-started\n");
    const auto acquired = text.find(pid + "instance-lock-acquired\n");
    ASSERT_NE(started, std::string::npos) << text;
    ASSERT_NE(acquired, std::string::npos) << text;
    // Both are offsets into the same text, so the smaller one is the line that stands earlier in
    // the log.
    EXPECT_LT(started, acquired);
}

TEST(ClientProgram, MissingWebView2AndNoEndsWithZeroAndNoCrashRecord) {
    ClientRun run;
    EXPECT_EQ(run_without_runtime(run, {}), 0);
    const std::string questions = read_text(run.dialog_log());
    // The count of line ends is the count of questions, so a repeated question would show up as 2.
    EXPECT_EQ(std::count(questions.begin(), questions.end(), '\n'), 1) << "one question, answered No: " << questions;
    EXPECT_FALSE(std::filesystem::exists(run.data() / "crash.log"));
    // Other tests wait for this file as the sign that the client has come up; here the start has
    // to end before that.
    EXPECT_FALSE(std::filesystem::exists(run.url_file()));
}

TEST(ClientProgram, ProbeModeCodesAndReport) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        bool report_written;
    };
    // The exit code is 1 in each case, so the report is what tells them apart: it is written when
    // the arguments are accepted and the setup then fails, and absent when the node selection is
    // incomplete. A trailing "--node-name" has no value, so that row equals a group without a
    // node.
    const std::vector<Case> cases = {
        {"setup failure", {}, true},
        {"group without node", {"--group-name", "G"}, false},
        {"saved node without group", {"--saved-node-name", "N"}, false},
        {"node name last counts as none", {"--group-name", "G", "--node-name"}, false},
        {"probe wins over the guard", {"--update-guard", "guard.json"}, true},
    };
    for (const auto& c : cases) {
        // Created anew for each case: the second case expects no report although the first wrote
        // one, so they must not share a folder.
        ClientRun run;
        const auto report = run.dir / "report.json";
        std::vector<std::string> arguments = {"--isolated-probe", "--profile-file", (run.dir / "p.yaml").string(),
                                              "--report-file", report.string()};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(run_to_end(run, CORVENT_CLIENT_EXE, arguments), 1) << c.name;
        if (c.report_written) {
            // Compared as exact text, so key order, the two-space indent and the lack of a final
            // line end are part of what is checked.
            EXPECT_EQ(read_text(report),
                      "{\n  \"error\": \"isolated_probe_setup_failed\",\n  \"passed\": false,\n"
                      "  \"privateDataPrinted\": false\n}")
                << c.name;
        } else {
            EXPECT_FALSE(std::filesystem::exists(report)) << c.name;
        }
    }
    ClientRun missing;
    // With no "--profile-file" at all, the probe ends with the same code 1.
    EXPECT_EQ(run_to_end(missing, CORVENT_CLIENT_EXE, {"--isolated-probe", "--report-file", "r.json"}), 1);
}

TEST(ClientProgram, UpdateGuardEndsWithTheGuardsCode) {
    ClientRun run;
    HeldMutex held;  // the guard takes no instance lock
    // A second normal start ends with 0 while the mutex is held, so the 2 shows that the guard ran
    // instead.
    EXPECT_EQ(run_to_end(run, CORVENT_CLIENT_EXE, {"--update-guard", "guard.json"}), 2);
    // The guard is also chosen when "--relaunch" stands before it and when its own file name is
    // missing.
    EXPECT_EQ(run_to_end(run, CORVENT_CLIENT_EXE, {"--relaunch", "--update-guard"}), 2);
}

TEST(ClientProgram, IsolatedAndNormalInstancesComeUpSideBySide) {
    ClientRun run;
    // The two instances get different file names, so the appearance of one cannot be taken for
    // that of the other.
    auto normal = run.start(CORVENT_STANDIN_CLIENT_EXE, {}, "normal.txt");
    ASSERT_TRUE(normal);
    // The normal instance must be up before the others start, or the later normal start could win
    // the lock and not give way.
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(run.url_file("normal.txt")); }));
    auto isolated = run.start(CORVENT_STANDIN_CLIENT_EXE, {"--isolated-validation"}, "isolated.txt");
    ASSERT_TRUE(isolated);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(run.url_file("isolated.txt")); }));
    // A second normal start gives way to the first.
    EXPECT_EQ(run_to_end(run, CORVENT_STANDIN_CLIENT_EXE, {}), 0);
    // Checked after the extra start has ended, so this also shows that neither running instance
    // was disturbed by it.
    EXPECT_FALSE(normal->status()->exited);
    EXPECT_FALSE(isolated->status()->exited);
    EXPECT_FALSE(std::filesystem::exists(run.data() / "crash.log"));
}



TEST(ClientProgram, NoCoreBesideTheProgramEndsTheSetupWith101AndItsRecord) {
    ClientRun run;
    const auto program = run.dir / "bare" / "quendara-windows.exe";
    std::filesystem::create_directories(program.parent_path());
    // Only the program is copied, into a folder of its own, so what it expects to find beside it
    // is not there.
    std::filesystem::copy_file(CORVENT_STANDIN_CLIENT_EXE, program);
    EXPECT_EQ(run_to_end(run, program.string().c_str(), {}), 101);
    const std::string record = read_text(run.data() / "crash.log");
    // Matches just the fixed beginning of the message and leaves the cause after it open; the
    // whole record is printed on failure.
    EXPECT_NE(record.find("Failed to setup app: "), std::string::npos) << record;
}

TEST(ClientProgram, IsolatedStartTitlesItsWindowAndWorksInTheTemporaryFolder) {
    ClientRun run;
    const auto temporary = run.dir / "temp";
    std::filesystem::create_directories(temporary);
    // Both variables are set because Windows looks at TMP before TEMP when it picks the temporary
    // folder.
    auto child = run.start(CORVENT_STANDIN_CLIENT_EXE, {"--isolated-validation"}, "url.txt",
                           {{"TEMP", temporary.string()}, {"TMP", temporary.string()}});
    ASSERT_TRUE(child);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(run.url_file()); }));
    // The title must match in full, with the suffix that sets it apart from the plain "Halvera"
    // window.
    EXPECT_TRUE(wait_until([] { return find_main_window(L"Halvera \u00b7 \u9694\u79bb\u9a8c\u8bc1") != nullptr; }));
    // The folder name ends in the process id, so process 412 works in "quendara-isolated-412" and
    // does not share it with another running instance.
    EXPECT_TRUE(std::filesystem::is_directory(temporary / ("quendara-isolated-" + std::to_string(child->pid()))));
    // The usual working folder must stay absent, which shows that the isolated start did not fall
    // back to it.
    EXPECT_FALSE(std::filesystem::exists(run.data() / "runtime" / "mihomo"));
}

// Wine's notification area refuses icons, so these starts have no tray.
TEST(ClientProgram, WithoutATrayBackgroundStaysVisibleAndCloseExitsWithZero) {
    ClientRun run;
    auto child = run.start(CORVENT_STANDIN_CLIENT_EXE, {"--background"});
    ASSERT_TRUE(child);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(run.url_file()); }));
    // The page file alone is not taken as the end of the start; the session watcher must exist too
    // before the main window is looked up.
    ASSERT_TRUE(wait_until([] { return find_session_watcher() != nullptr; }));
    HWND window = find_main_window(L"Halvera");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindowVisible(window));
    // Posted, not sent, so the test does not block while the client shuts down.
    PostMessageW(window, WM_CLOSE, 0, 0);
    // An exit within the limit shows that the close ended the program and did not merely hide the
    // window.
    EXPECT_EQ(exit_code_within(*child, kLimit), 0);
    EXPECT_FALSE(std::filesystem::exists(run.data() / "crash.log"));
}

TEST(ClientProgram, AfterTheSessionEndsACloseClosesAtOnce) {
    ClientRun run;
    auto child = run.start(CORVENT_STANDIN_CLIENT_EXE, {});
    ASSERT_TRUE(child);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(run.url_file()); }));
    HWND watcher = nullptr;
    // The assignment inside the condition keeps the handle that ended the wait, for the messages
    // sent below.
    ASSERT_TRUE(wait_until([&] { return (watcher = find_session_watcher()) != nullptr; }));
    EXPECT_FALSE(IsWindowVisible(watcher));
    DWORD_PTR answer = 0;
    // Plays the two steps of a Windows logoff in order: first the question whether the session may
    // end, then the notice that it does. The call's own result says that the window replied within
    // 30 seconds; the reply itself lands in answer, where TRUE agrees to the end.
    ASSERT_TRUE(SendMessageTimeoutW(watcher, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 30000, &answer));
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
    // The TRUE in wparam says that the session really is ending; FALSE would mean that the logoff
    // was called off.
    ASSERT_TRUE(SendMessageTimeoutW(watcher, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 30000, &answer));
    // Nothing was connected: no marker.
    EXPECT_FALSE(std::filesystem::exists(run.data() / "resume-after-reboot.json"));
    HWND window = find_main_window(L"Halvera");
    ASSERT_NE(window, nullptr);
    // The process is still running after the notice, so it is this close that has to end it, with
    // code 0 and no crash record.
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(exit_code_within(*child, kLimit), 0);
    EXPECT_FALSE(std::filesystem::exists(run.data() / "crash.log"));
}

}  // namespace
