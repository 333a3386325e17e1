// The whole self-update under Wine against the stand-in download host: the
// running version checks, downloads and installs; its copy in "rollback"
// guards the installation; the installer (a stand-in) either puts the next
// version in place and starts it, or starts nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "corvent/base/file_io.hpp"
#include "corvent/base/file_tree.hpp"
#include "corvent/base/json.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/base/uuid.hpp"
#include "corvent/base/win32_handle.hpp"
#include "standin_control.hpp"

namespace corvent::update_e2e_test {
namespace {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;

std::string utf8(const fs::path& path) { return utf::from_wide(path.wstring()); }

// An unreadable file gives the text "<missing>", so a comparison fails with a readable message and
// a polling check simply does not match yet.
std::string text_of(const fs::path& path) { return files::read_file(path).value_or("<missing>"); }

// ASSERT_TRUE needs a function returning void, which is why the UpdateWorld constructor writes its
// files through this helper. A failure returns from here, marks the test failed and lets the
// caller go on.
void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    ASSERT_TRUE(out.good()) << utf8(path);
}

// The condition is tested before the clock, so it runs at least once even with a zero limit, and
// once more after the sleep that crosses the deadline. A call can therefore last a little longer
// than the limit.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(200ms);
    }
    return true;
}

// The running version's host, driven through its standard input and output.
class HostProcess {
public:
    // On any failure the constructor returns early and process_ stays empty, which started()
    // reports; callers check that before they use the pipes.
    HostProcess(const fs::path& program, const std::vector<std::wstring>& args) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
        if (!CreatePipe(&in_read, &in_write, &inherit, 0) || !CreatePipe(&out_read, &out_write, &inherit, 0)) return;
        // These two own the child's ends and close them when the constructor returns. If this
        // process kept the write end of the output pipe open, read_line() would block forever
        // after the child exits instead of seeing the end.
        win32::UniqueHandle child_in(in_read), child_out(out_write);
        to_child_ = win32::UniqueHandle(in_write);
        from_child_ = win32::UniqueHandle(out_read);
        // Both pipes were created inheritable, so the ends kept here are taken out of inheritance.
        // A child holding a copy of its own input's write end would never see that input close.
        SetHandleInformation(to_child_.get(), HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(from_child_.get(), HANDLE_FLAG_INHERIT, 0);
        std::wstring line = L"\"" + program.wstring() + L"\"";
        // Quotes keep a path with spaces as one argument. Nothing inside is escaped, so an
        // argument must not contain a quote or end in a backslash.
        for (const auto& arg : args) line += L" \"" + arg + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = child_in.get();
        startup.hStdOutput = child_out.get();
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION created{};
        const auto folder = program.parent_path();
        // CreateProcessW may write into the command line, hence the mutable buffer. Handle
        // inheritance must be on for the child to receive its standard handles.
        if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                            folder.c_str(), &startup, &created))
            return;
        process_ = win32::UniqueHandle(created.hProcess);
        win32::UniqueHandle thread(created.hThread);
    }
    ~HostProcess() {
        // A zero wait only asks whether the process has ended; one still running, for example
        // after a failed assertion, is killed so that it does not outlive the test.
        if (process_ && WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) TerminateProcess(process_.get(), 9);
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    bool started() const { return static_cast<bool>(process_); }
    // The answer to one command; the events before it are skipped.
    std::optional<Json> ask(const Json& command) {
        const std::string line = command.dump() + "\n";
        DWORD written = 0;
        if (!WriteFile(to_child_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr))
            return std::nullopt;
        // Events carry no "ok" member, so they and lines that do not parse are passed over until
        // an answer turns up. The end of the output, as when the host exits during the command,
        // gives nullopt.
        for (;;) {
            const auto next = read_line();
            if (!next) return std::nullopt;
            auto parsed = json::parse_strict(*next);
            if (parsed && parsed->is_object() && parsed->contains("ok")) return *parsed;
        }
    }
    // nullopt means the process was still running at the limit, which keeps a timeout distinct
    // from every real exit code.
    std::optional<DWORD> exit_code_within(std::chrono::milliseconds limit) {
        if (WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process_.get(), &code);
        return code;
    }

private:
    std::optional<std::string> read_line() {
        for (;;) {
            // One read can bring part of a line or several lines, so the remainder waits in
            // buffer_. With "a\nb" buffered, "a" is returned and "b" stays until its newline
            // arrives; an unfinished last line is dropped when the pipe closes.
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            char piece[4096];
            DWORD got = 0;
            if (!ReadFile(from_child_.get(), piece, sizeof piece, &got, nullptr) || got == 0) return std::nullopt;
            buffer_.append(piece, got);
        }
    }

    win32::UniqueHandle process_, to_child_, from_child_;
    std::string buffer_;
};

// One installation folder with the running version, its data folder, and
// the installer's scenario; the folder names hold spaces.
class UpdateWorld {
public:
    explicit UpdateWorld(bool installer_replaces)
        : root_(fs::temp_directory_path() / ("update e2e " + uuid::new_v4())),
          install_(root_ / "Program Files" / "Quendara"),
          data_(root_ / "App Data"),
          updates_(data_ / "updates") {
        fs::create_directories(install_ / "resources");
        fs::copy_file(CORVENT_UPDATE_HOST_EXE, install_ / "update_host.exe");
        put(install_ / "resources" / "ui.dat", "ui of 1.0.25");
        // Read by hosts started without arguments: they stay 8000 ms between their "started" and
        // "stayed" log entries.
        put(install_ / "update_host.json",
            Json{{"data", utf8(data_)}, {"stayMs", 8000}, {"log", utf8(host_log())}}.dump());
        put(scenario(), Json{{"log", utf8(installer_log())},
                             {"replace", installer_replaces},
                             {"next", utf8(fs::path(CORVENT_UPDATE_HOST_NEXT_EXE))},
                             {"installDir", utf8(install_)},
                             {"exeName", "update_host.exe"}}
                            .dump());
        // Set on the test process itself because child processes inherit the environment: the host
        // gets it from here, and the installer can get it from the host. A later world overwrites
        // it.
        SetEnvironmentVariableW(L"CORVENT_UPDATE_SCENARIO", scenario().c_str());
    }
    ~UpdateWorld() { files::remove_tree(root_); }
    UpdateWorld(const UpdateWorld&) = delete;
    UpdateWorld& operator=(const UpdateWorld&) = delete;

    fs::path scenario() const { return root_ / "scenario.json"; }
    fs::path installer_log() const { return root_ / "installer.log"; }
    fs::path host_log() const { return root_ / "host.log"; }
    const fs::path& install() const { return install_; }
    const fs::path& updates() const { return updates_; }

    // The running version checks, downloads and installs, and ends with
    // code 0 once the installer has started.
    void check_and_install() {
        HostProcess host(install_ / "update_host.exe", {L"--data", data_.wstring(), L"--shutdown", L"ok"});
        ASSERT_TRUE(host.started());
        const auto checked = host.ask(Json{{"cmd", "update_check"}});
        ASSERT_TRUE(checked);
        ASSERT_EQ(checked->value("ok", false), true) << checked->dump();
        const auto& status = checked->at("value");
        ASSERT_EQ(status.value("phase", ""), "ready") << status.dump();
        EXPECT_EQ(status.value("version", ""), "1.0.26");
        EXPECT_EQ(status.value("currentVersion", ""), "1.0.25");
        (void)host.ask(Json{{"cmd", "update_install"}});  // the answer may never come: the host exits
        EXPECT_EQ(host.exit_code_within(20s), std::optional<DWORD>(0));
        // The installer is a separate process and may still be starting when the host has already
        // exited, so its log is waited for.
        ASSERT_TRUE(wait_until([&] { return fs::exists(installer_log()); }, 20s));
        const auto line = text_of(installer_log());
        // The log line starts with the installer's full path, so the search matches its tail: the
        // versioned file name, then the three arguments, each after a tab.
        EXPECT_NE(line.find("quendara-1.0.26-setup.exe\t/S\t/UPDATE\t/R\n"), std::string::npos) << line;
    }
    // The entries the hosts started without arguments logged.
    std::vector<Json> host_entries() const {
        std::vector<Json> entries;
        const auto text = files::read_file(host_log());
        if (!text) return entries;
        std::size_t start = 0;
        // Only lines that end in a newline are taken. An entry another process is still appending
        // is left for the next poll, and the step moves start past the newline before searching
        // again.
        for (auto end = text->find('\n'); end != std::string::npos; start = end + 1, end = text->find('\n', start)) {
            if (auto parsed = json::parse_strict(std::string_view(*text).substr(start, end - start))) {
                entries.push_back(*parsed);
            }
        }
        return entries;
    }
    // Returns the first match in log order, or nullopt while the entry has not been written, so it
    // can be polled.
    std::optional<Json> host_entry(std::string_view version, std::string_view event) const {
        for (const auto& entry : host_entries()) {
            if (entry.value("version", "") == version && entry.value("event", "") == event) return entry;
        }
        return std::nullopt;
    }

private:
    fs::path root_, install_, data_, updates_;
};

class UpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(control_.available()) << "run under with-standins";
        ASSERT_TRUE(control_.reset());
        ASSERT_TRUE(control_.post("/__update", Json{{"installer_file", CORVENT_FAKE_UPDATE_INSTALLER_HOST_PATH}})
                        .has_value());
    }
    void TearDown() override { (void)control_.reset(); }

    auth::testing::StandinControl control_;
};

TEST_F(UpdateEndToEnd, ANewVersionThatMarksItselfHealthyStaysInstalled) {
    UpdateWorld world(true);
    // An ASSERT inside a helper leaves only that helper; this wrapper stops the test as well,
    // rather than waiting a minute for a guard that never started.
    ASSERT_NO_FATAL_FAILURE(world.check_and_install());
    const auto log = world.updates() / "update-guard.log";
    // The guard works on after check_and_install() returns, so its log is polled; before the file
    // exists, text_of gives "<missing>", which does not match.
    ASSERT_TRUE(wait_until([&] { return text_of(log).find(" verdict=") != std::string::npos; }, 60s));
    EXPECT_NE(text_of(log).find(" from=1.0.25 to=1.0.26 verdict=healthy reason=healthy-flag seen_running=true"),
              std::string::npos)
        << text_of(log);
    // The folder may still be there when the verdict is logged, so its removal gets a wait of its
    // own.
    EXPECT_TRUE(wait_until([&] { return !fs::exists(world.updates() / "rollback"); }, 30s));
    EXPECT_EQ(text_of(world.updates() / "healthy.json"), R"({"version":"1.0.26"})");
    EXPECT_FALSE(fs::exists(world.updates() / "pending.json"));
    EXPECT_FALSE(fs::exists(world.updates() / "blocked.json"));
    // Compares the whole contents of both programs, so it shows which build is installed without
    // relying on a version text.
    EXPECT_EQ(text_of(world.install() / "update_host.exe"), text_of(CORVENT_UPDATE_HOST_NEXT_EXE));
    const auto started = world.host_entry("1.0.26", "started");
    ASSERT_TRUE(started);
    EXPECT_FALSE(started->at("status").contains("notice"));
    // This entry follows "started" by the 8000 ms stay, well inside 30 s. Waiting for it also lets
    // the client finish before the world's folder is removed.
    EXPECT_TRUE(wait_until([&] { return world.host_entry("1.0.26", "stayed").has_value(); }, 30s));
}

TEST_F(UpdateEndToEnd, AnInstallerThatStartsNothingIsRolledBackWithANotice) {
    UpdateWorld world(false);
    ASSERT_NO_FATAL_FAILURE(world.check_and_install());
    // The host that ran the update was given arguments and so logged nothing here; a "started"
    // entry from 1.0.25 can only come from the client started after the rollback.
    ASSERT_TRUE(wait_until([&] { return world.host_entry("1.0.25", "started").has_value(); }, 90s));
    const auto log = text_of(world.updates() / "update-guard.log");
    EXPECT_NE(log.find(" from=1.0.25 to=1.0.26 verdict=rollback reason=never-started seen_running=false"),
              std::string::npos)
        << log;
    EXPECT_EQ(text_of(world.updates() / "blocked.json"), R"({"version":"1.0.26","attempts":1})");
    EXPECT_FALSE(fs::exists(world.updates() / "pending.json"));
    EXPECT_FALSE(fs::exists(world.updates() / "rolled-back.json"));  // read and dropped by the restored client
    EXPECT_EQ(text_of(world.install() / "update_host.exe"), text_of(CORVENT_UPDATE_HOST_EXE));
    EXPECT_EQ(text_of(world.install() / "resources" / "ui.dat"), "ui of 1.0.25");
    const auto started = world.host_entry("1.0.25", "started");
    ASSERT_TRUE(started);
    // The notice says that 1.0.26 did not start properly after the update and that 1.0.25 was
    // restored automatically.
    EXPECT_EQ(started->at("status").value("notice", ""), "新版本 1.0.26 更新后启动异常，已自动恢复为 1.0.25。");
    EXPECT_EQ(started->at("status").value("phase", ""), "idle");
    EXPECT_TRUE(wait_until([&] { return world.host_entry("1.0.25", "stayed").has_value(); }, 30s));
}

}  // namespace
}  // namespace corvent::update_e2e_test
