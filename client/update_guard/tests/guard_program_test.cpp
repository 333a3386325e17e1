// The guard as a program under Wine, on the machine's files and process
// table: the client in guard mode (refused configurations; a new version that
// already marked itself healthy; programs planted beside the guard under the
// names of the system's process tools never run) and the test build's guard
// (a new version that never starts: the backup returns and the restored
// client is started).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "corvent/base/file_io.hpp"
#include "corvent/base/file_tree.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/base/uuid.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/update_guard/guard_records.hpp"
#include "corvent/update_guard/process_table.hpp"

namespace corvent::update_guard::guard_program_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owns one folder per test and removes it at the end. Copying is deleted because two owners would
// remove the same folder. Processes run from here should have ended by then, since Windows does
// not delete the file of a running program.
class GuardScratch {
public:
    GuardScratch() : root_(fs::temp_directory_path() / ("guard-program-" + uuid::new_v4())) {
        fs::create_directories(root_);
    }
    ~GuardScratch() { files::remove_tree(root_); }
    GuardScratch(const GuardScratch&) = delete;
    GuardScratch& operator=(const GuardScratch&) = delete;
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// A failed ASSERT leaves only this helper, not the test that called it, so the test goes on after
// the failure is recorded. That form of ASSERT is also why the function returns void.
void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    // CREATE_ALWAYS empties an existing file first, so a shorter text leaves nothing of the old
    // one behind.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// The replacement text tells a missing file from an empty one and shows up readably in a failed
// comparison.
std::string text_of(const fs::path& path) { return files::read_file(path).value_or("<missing>"); }

// While the handle is open, Windows does not give the pid to another process. A test that goes on
// using the pid must therefore keep this object alive.
struct Ran {
    win32::UniqueHandle process;
    DWORD pid = 0;
    std::optional<DWORD> exit_code;  // none: still running at the deadline
};

// Starts a program and waits up to the limit. A process still running at the deadline is left
// running, with exit_code empty.
Ran run(const fs::path& program, const std::vector<std::wstring>& args, const fs::path& folder,
        std::chrono::milliseconds limit) {
    // Arguments are wrapped in quotes without escaping, so an argument must not contain a quote or
    // end in a backslash.
    std::wstring line = L"\"" + program.wstring() + L"\"";
    for (const auto& arg : args) line += L" \"" + arg + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    Ran ran;
    // The program's path is passed separately, so nothing is searched for by name. CreateProcessW
    // may write into the command line, hence the mutable buffer from data().
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        folder.c_str(), &startup, &created)) {
        // The result then has pid 0 and no exit code, which callers see as a process that did not
        // finish.
        ADD_FAILURE() << "could not start " << program.string();
        return ran;
    }
    ran.process = win32::UniqueHandle(created.hProcess);
    win32::UniqueHandle thread(created.hThread);
    ran.pid = created.dwProcessId;
    // A limit of 0 only polls: a process that keeps running comes back at once with no exit code.
    if (WaitForSingleObject(created.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(created.hProcess, &code);
        ran.exit_code = code;
    }
    return ran;
}

// A process that has ended, kept open so its id is not reused meanwhile.
Ran ended_process(const fs::path& scratch) {
    const fs::path folder = scratch / "ended";
    fs::create_directories(folder);
    // The marker writes its ".ran" file beside itself, so it runs as a copy in a folder of its
    // own.
    fs::copy_file(CORVENT_GUARD_MARKER_EXE, folder / "ended.exe");
    return run(folder / "ended.exe", {}, folder, 20s);
}

struct Layout {
    fs::path install, updates, rollback, backup, config;
};

// Builds the disk state of an update in progress: the backup and the configuration under
// updates/rollback, and "pending.json" naming the new version. The previous version is fixed at
// 1.0.25, which the log and the notice are later checked against.
Layout layout_in(const fs::path& root, std::string_view exe_name, std::uint32_t old_pid, std::string_view to) {
    Layout l{root / "Program Files" / "Quendara", root / "data" / "updates", {}, {}, {}};
    l.rollback = l.updates / "rollback";
    l.backup = l.rollback / "app";
    l.config = l.rollback / "guard.json";
    fs::create_directories(l.install);
    fs::create_directories(l.backup);
    // The fields are given by position, with the new version before the previous one. Both are
    // plain strings, so swapping them would still compile.
    put(l.config, format_guard_config({l.install, l.backup, std::string(exe_name), std::string(to), "1.0.25",
                                        l.updates, old_pid}));
    put(l.updates / "pending.json", format_version_mark({std::string(to)}));
    return l;
}

TEST(ClientGuardMode, RefusedConfigurationsExitTwo) {
    GuardScratch scratch;
    const fs::path config = scratch.root() / "guard.json";
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no file
        std::vector<std::wstring> args;
    };
    // The object is left open on purpose: each case appends its remaining keys and the closing
    // brace.
    const std::string base =
        R"({"installDir":"C:\\q","backupDir":"C:\\q\\b","toVersion":"1.0.26","fromVersion":"1.0.25","updatesDir":"C:\\u")";
    // The last case's JSON escape decodes to a real quote, so the name would end its quoted
    // argument early and add further switches to a command line built from it.
    const std::vector<Case> cases = {
        {"guard switch last", std::nullopt, {L"--update-guard"}},
        {"no such file", std::nullopt, {L"--update-guard", config.wstring()}},
        {"not JSON", "{", {L"--update-guard", config.wstring()}},
        {"without oldPid", base + R"(,"exeName":"q.exe"})", {L"--update-guard", config.wstring()}},
        {"exeName with a folder", base + R"(,"exeName":"..\\q.exe","oldPid":1})", {L"--update-guard", config.wstring()}},
        {"exeName steering a command line", base + R"(,"exeName":"q.exe\" /FI \"x.exe","oldPid":1})",
         {L"--update-guard", config.wstring()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the configuration of the case before, so the cases without text really find no
        // file. Removing a missing file is no error.
        fs::remove(config);
        if (c.text) put(config, *c.text);
        const auto ran = run(CORVENT_CLIENT_EXE, c.args, scratch.root(), 60s);
        EXPECT_EQ(ran.exit_code, std::optional<DWORD>(2));
    }
}

TEST(ClientGuardMode, HealthyNewVersionEndsTheGuardAndPlantedProcessToolsNeverRun) {
    GuardScratch scratch;
    // The old client has to be a process that is no longer running, and holding the result to the
    // end of the test keeps its pid from passing to another one.
    const auto old_client = ended_process(scratch.root());
    ASSERT_TRUE(old_client.exit_code);
    // No process has this name, so the verdict must come from the health mark alone, and the log
    // must say seen_running=false.
    const auto l = layout_in(scratch.root(), "quendara-guard-absent.exe", old_client.pid, "1.0.26");
    // The version equals the configuration's toVersion, so the mark speaks for this very update.
    put(l.updates / "healthy.json", R"({"version":"1.0.26"})");
    const fs::path guard = l.rollback / "update-guard.exe";
    fs::copy_file(CORVENT_CLIENT_EXE, guard);
    // The guard's own folder is also its current folder here. Windows looks in both before the
    // system folders when a program is started by bare name, so a tool started that way would be
    // one of these copies.
    for (const char* planted : {"tasklist.exe", "taskkill.exe"}) fs::copy_file(CORVENT_GUARD_MARKER_EXE, l.rollback / planted);

    const auto ran = run(guard, {L"--update-guard", l.config.wstring()}, l.rollback, 60s);
    EXPECT_EQ(ran.exit_code, std::optional<DWORD>(0));
    const std::string log = text_of(l.updates / "update-guard.log");
    EXPECT_NE(log.find(" from=1.0.25 to=1.0.26 verdict=healthy reason=healthy-flag seen_running=false"),
              std::string::npos)
        << log;
    // A planted copy that ran would have left its ".ran" file here.
    for (const char* planted : {"tasklist.exe.ran", "taskkill.exe.ran"}) {
        EXPECT_FALSE(fs::exists(l.rollback / planted)) << planted;
    }
    // A healthy verdict alone does not remove "pending.json".
    EXPECT_TRUE(fs::exists(l.updates / "pending.json"));
}

TEST(TestBuildGuard, NeverStartedVersionIsRolledBackAndTheRestoredClientStarted) {
    GuardScratch scratch;
    const auto old_client = ended_process(scratch.root());
    ASSERT_TRUE(old_client.exit_code);
    const auto l = layout_in(scratch.root(), "quendara-restored.exe", old_client.pid, "1.0.26");
    // Plain text instead of a program, so no process of this name can appear. That leads to the
    // never-started verdict.
    put(l.install / "quendara-restored.exe", "the new version, which never starts");
    put(l.install / "resources" / "data.txt", "new");
    // The backup's client is the marker program, so the restored copy leaves proof in the
    // installation folder that it was started.
    fs::copy_file(CORVENT_GUARD_MARKER_EXE, l.backup / "quendara-restored.exe");
    put(l.backup / "resources" / "data.txt", "old");

    const auto ran = run(CORVENT_GUARD_TEST_HOST_EXE, {L"--update-guard", l.config.wstring()}, l.rollback, 60s);
    EXPECT_EQ(ran.exit_code, std::optional<DWORD>(0));
    EXPECT_EQ(text_of(l.install / "resources" / "data.txt"), "old");
    // A first failure is recorded with one attempt and no time.
    EXPECT_EQ(text_of(l.updates / "blocked.json"), R"({"version":"1.0.26","attempts":1})");
    EXPECT_EQ(text_of(l.updates / "rolled-back.json"),
              R"({"failedVersion":"1.0.26","reason":"never-started","restoredVersion":"1.0.25"})");
    EXPECT_FALSE(fs::exists(l.updates / "pending.json"));
    EXPECT_NE(text_of(l.updates / "update-guard.log").find(" verdict=rollback reason=never-started seen_running=false"),
              std::string::npos);
    // The restored client runs from the installation folder.
    const fs::path started = l.install / "quendara-restored.exe.ran";
    // The guard may exit before the client it started has written its marker, so the test polls
    // for up to 100 times 100 ms, ten seconds.
    for (int i = 0; i < 100 && !fs::exists(started); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(fs::exists(started));
}

TEST(SystemProcessTable, ListsFindsByNameEndsAndStartsRealProcesses) {
    GuardScratch scratch;
    const fs::path sleeper = scratch.root() / "Guard-Sleeper.exe";
    fs::copy_file(CORVENT_GUARD_MARKER_EXE, sleeper);
    // The limit of 0 returns straight away while "--stay" keeps the process alive for a minute,
    // long enough for the checks below.
    const auto running = run(sleeper, {L"--stay"}, scratch.root(), 0ms);
    ASSERT_FALSE(running.exit_code);
    ProcessTable& table = system_process_table();

    EXPECT_EQ(table.is_listed(running.pid), std::optional<bool>(true));
    // The name differs from the file's only in case, and must still match.
    const auto named = table.pids_named("guard-sleeper.EXE");
    ASSERT_TRUE(named);
    EXPECT_EQ(*named, std::vector<std::uint32_t>{running.pid});
    // The extension is part of the name. No match gives an empty list, which is distinct from an
    // empty optional.
    EXPECT_EQ(table.pids_named("guard-sleeper"), std::optional<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{}));

    table.end_trees(*named);
    // Ending a process may take a moment, so the test waits before asking the table again. Ten
    // seconds is well short of the sleeper's minute, so it cannot pass by finishing on its own.
    EXPECT_EQ(WaitForSingleObject(running.process.get(), 10'000), WAIT_OBJECT_0);
    // The handle in running is still open, so the pid cannot belong to a new process and the
    // answer is about the sleeper.
    EXPECT_EQ(table.is_listed(running.pid), std::optional<bool>(false));

    const fs::path started = scratch.root() / "started.exe";
    fs::copy_file(CORVENT_GUARD_MARKER_EXE, started);
    EXPECT_TRUE(table.start(started));
    EXPECT_FALSE(table.start(scratch.root() / "missing.exe"));
    const fs::path marker = scratch.root() / "started.exe.ran";
    for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(100ms);
    // The marker writes one line per argument, so an empty file shows that the program was started
    // without any.
    EXPECT_EQ(text_of(marker), "");
}

}  // namespace
}  // namespace corvent::update_guard::guard_program_test
