// The operating system's process launcher, against a small child program
// that reports what it received.
#ifdef _WIN32
#include <winsock2.h>  // before windows.h
#endif
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "corvent/base/process_launcher.hpp"
#ifdef _WIN32
#include "corvent/base/win32_handle.hpp"
#endif
#include "corvent/testing/process_alive.hpp"
#include "corvent/testing/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

namespace corvent::process {
namespace {

using corvent::testing::still_alive_after;
using corvent::testing::read_text;
using corvent::testing::TempDir;
using corvent::testing::write_text;

// The path is made absolute against this process's folder, so it still holds when a child is
// started in another one.
std::filesystem::path test_child() { return std::filesystem::absolute(CORVENT_TEST_CHILD).make_preferred(); }

// Reverses the hex lines the test child prints: "x6162" gives "ab", and a lone "x" gives an empty
// item. Lines without the leading x are skipped, so other text in the log does not become an item.
std::vector<std::string> decode_lines(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.starts_with('x')) continue;
        std::string item;
        // Digits are taken in pairs from index 1, after the x. The bound i + 1 drops a last digit
        // without a partner, so "x616" gives "a" instead of reading a half byte.
        for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
            item += static_cast<char>(std::stoi(std::string(line.substr(i, 2)), nullptr, 16));
        }
        items.push_back(item);
    }
    return items;
}

// Changes the environment of this process, which children then inherit. Nothing sets it back, so
// tests use variable names of their own.
void set_own_environment(const std::string& name, const std::string& value) {
#ifdef _WIN32
    SetEnvironmentVariableA(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

// Each test gets its own TempDir and with it its own out.log, while the launcher is the one
// system-wide object, held by reference.
class LauncherTest : public ::testing::Test {
protected:
    // Every start built here writes to the same out.log, so a second child in one test adds to the
    // first one's output unless the mode is changed.
    ProcessStart child_start(std::vector<std::string> arguments) {
        ProcessStart start;
        start.executable = test_child();
        start.arguments = std::move(arguments);
        start.output_path = dir / "out.log";
        return start;
    }

    // Runs the child to its end and returns the items it printed.
    std::vector<std::string> run(const ProcessStart& start) {
        auto child = launcher.start(start);
        EXPECT_TRUE(child) << (child ? "" : child.error().display());
        if (!child) return {};
        // The log is read only after the child has ended, as until then it may hold just part of
        // the output.
        EXPECT_TRUE((*child)->wait());
        auto status = (*child)->status();
        EXPECT_TRUE(status && status->exited && status->code == 0);
        return decode_lines(read_text(start.output_path));
    }

    TempDir dir;
    ProcessLauncher& launcher = system_process_launcher();
};

// The hard cases for a Windows command line: a backslash before the closing quote, quotes with and
// without a backslash before them, an empty argument, text beyond ASCII and a leading tab. The
// child must list the same strings, so quoting and splitting have to cancel out exactly.
TEST_F(LauncherTest, ArgumentsReachTheChildUnchanged) {
    const std::vector<std::string> arguments = {
        "-d",
        (dir / "work dir with spaces").string(),
        R"(trailing\)",
        R"(trailing two\\)",
        R"(quote " inside)",
        R"(backslash then quote \" here)",
        "",
        "caf\xC3\xA9 \xE6\x95\xB0\xE6\x8D\xAE",
        "\ttab",
    };
    // The mode word goes first; the child prints only what follows it.
    auto start = child_start({"argv"});
    start.arguments.insert(start.arguments.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(run(start), arguments);
}

// The added corvent_merge_case takes the place of the inherited CORVENT_MERGE_CASE and brings its
// own spelling. Compared in upper case, the order is A, CASE, KEEP, NEW, which the lower-case
// entry must follow as well.
TEST_F(LauncherTest, EnvironmentAdditionsReplaceInheritedNamesIgnoringCaseInSortedOrder) {
    set_own_environment("CORVENT_MERGE_CASE", "inherited");
    set_own_environment("CORVENT_MERGE_KEEP", "kept");
    auto start = child_start({"env"});
    // Listed last and in lower case: only a block sorted by the upper-cased
    // name puts them where the child sees them below.
    start.environment = {{"corvent_merge_case", "added"}, {"CORVENT_MERGE_NEW", "new value"},
                         {"CORVENT_MERGE_A", "first"}};
    const auto entries = run(start);

    // Only our own entries: the system may add variables of its own when the
    // child starts.
    std::vector<std::string> ours;
    for (const auto& entry : entries) {
        // Both spellings are collected, so an inherited entry left beside its replacement would
        // show up as an extra item.
        if (entry.rfind("CORVENT_MERGE", 0) == 0 || entry.rfind("corvent_merge", 0) == 0) ours.push_back(entry);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"CORVENT_MERGE_A=first", "corvent_merge_case=added",
                                              "CORVENT_MERGE_KEEP=kept", "CORVENT_MERGE_NEW=new value"}));
}

TEST_F(LauncherTest, WithoutAdditionsTheChildInheritsTheEnvironment) {
    set_own_environment("CORVENT_LAUNCH_INHERITED", "as is");
    const auto entries = run(child_start({"env"}));
    EXPECT_NE(std::find(entries.begin(), entries.end(), "CORVENT_LAUNCH_INHERITED=as is"), entries.end());
}

// The child writes these lines as plain text, so the log is compared directly without
// decode_lines. It flushes standard output before it writes to standard error, which fixes their
// order in the file. The first run leaves output_mode alone, so this also pins appending as the
// default.
TEST_F(LauncherTest, OutputIsAppendedOrTruncatedAndTakesBothStreams) {
    write_text(dir / "out.log", "earlier line\n");
    auto start = child_start({"streams"});
    run(start);
    EXPECT_EQ(read_text(dir / "out.log"), "earlier line\nout\nerr\n");

    start.output_mode = OutputMode::Truncate;
    run(start);
    EXPECT_EQ(read_text(dir / "out.log"), "out\nerr\n");
}

TEST_F(LauncherTest, RunsInTheGivenWorkingFolder) {
    std::filesystem::create_directories(dir / "work");
    auto start = child_start({"cwd"});
    start.working_dir = dir / "work";
    const auto printed = run(start);
    ASSERT_EQ(printed.size(), 1u);
    // Compares the folders themselves and not their spelling, since one folder can be reached by
    // several paths, for example through a link in the temporary path.
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::u8path(printed[0]), dir / "work"));
}

TEST_F(LauncherTest, ReportsTheExitCode) {
    // Runs with and without kill_on_close, as a child tied to its owner must report its end in the
    // same way.
    for (const bool in_job : {false, true}) {
        auto start = child_start({"exit", "7"});
        start.kill_on_close = in_job;
        auto child = launcher.start(start);
        ASSERT_TRUE(child);
        ASSERT_TRUE((*child)->wait());
        EXPECT_EQ((*child)->status(), (ExitStatus{true, 7})) << "in job: " << in_job;
    }
}

TEST_F(LauncherTest, TerminateEndsARunningChild) {
    for (const bool in_job : {false, true}) {
        auto start = child_start({"sleep"});
        start.kill_on_close = in_job;
        auto child = launcher.start(start);
        ASSERT_TRUE(child);
        // The child sleeps for ten minutes, so here it is still running, and a running child reads
        // as a default ExitStatus.
        EXPECT_EQ((*child)->status(), ExitStatus{}) << "in job: " << in_job;
        ASSERT_TRUE((*child)->terminate(0));
        // Ending a process is not immediate; without this wait the status below could still be
        // that of a running child.
        ASSERT_TRUE((*child)->wait());
        auto status = (*child)->status();
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->exited);
    }
}

TEST_F(LauncherTest, DroppingAKillOnCloseChildEndsIt) {
    auto start = child_start({"sleep"});
    start.kill_on_close = true;
    auto child = launcher.start(start);
    ASSERT_TRUE(child);
    const std::uint32_t pid = (*child)->pid();
    // Without this check a child that never got going would make the test pass.
    ASSERT_TRUE(still_alive_after(pid, std::chrono::seconds(0)));
    // Destroys the ChildProcess object inside the result, which for a kill_on_close start must
    // take the process with it.
    child->reset();
    EXPECT_FALSE(still_alive_after(pid, std::chrono::seconds(30)));
}

#ifdef _WIN32
// The job goes with the last handle to it, also when its owner is killed.
TEST_F(LauncherTest, EndingTheOwningProcessEndsAKillOnCloseChild) {
    // Three processes are involved: this test starts the owner, and the owner starts the sleeper.
    // The sleeper logs to core.log, so out.log holds nothing but the process id the owner reports.
    auto owner = launcher.start(child_start({"job-owner", (dir / "core.log").string()}));
    ASSERT_TRUE(owner);
    std::string reported;
    // The owner keeps running after its report, so the test polls the log instead of waiting for
    // an end. It stops at a line end, because a shorter read could hold only part of the id, and
    // it gives up after 60 seconds.
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !reported.ends_with('\n') && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reported = read_text(dir / "out.log");
    }
    const auto printed = decode_lines(reported);
    ASSERT_EQ(printed.size(), 1u) << reported;
    // The id arrives as decimal text inside the hex line: 42 is printed as "x3432" and decodes to
    // "42".
    const auto core_pid = static_cast<std::uint32_t>(std::stoul(printed[0]));
    ASSERT_TRUE(still_alive_after(core_pid, std::chrono::seconds(0)));

    // The owner is ended from outside and runs no destructors, so only the system's closing of its
    // handles can end the sleeper.
    ASSERT_TRUE((*owner)->terminate(1));
    ASSERT_TRUE((*owner)->wait());
    EXPECT_FALSE(still_alive_after(core_pid, std::chrono::seconds(30)));
}

// A child (the proxy core, say) may itself exit with 259, the value
// STILL_ACTIVE reads as.
TEST_F(LauncherTest, AChildThatExitsWithTheStillActiveCodeIsSeenAsEnded) {
    for (const bool in_job : {false, true}) {
        auto start = child_start({"exit", std::to_string(STILL_ACTIVE)});
        start.kill_on_close = in_job;
        auto child = launcher.start(start);
        ASSERT_TRUE(child);
        ASSERT_TRUE((*child)->wait());
        // The exited flag has to come from the wait and not from the code, or 259 would read as
        // still running.
        EXPECT_EQ((*child)->status(), (ExitStatus{true, static_cast<std::int32_t>(STILL_ACTIVE)}))
            << "in job: " << in_job;
    }
}

// A loopback listener of this process, marked inheritable as every socket
// is by default.
class Listener {
public:
    // Binds to port 0, which lets the system choose a free port; getsockname then writes the
    // chosen one back into address. If any step fails the socket is closed and port_ stays 0,
    // which callers check before they rely on the listener.
    Listener() {
        WSADATA data;
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (socket_ == INVALID_SOCKET || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(socket_, 4) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            !SetHandleInformation(reinterpret_cast<HANDLE>(socket_), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
            close();
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    // The socket has to be closed before WSACleanup, which is called only if WSAStartup succeeded.
    ~Listener() {
        close();
        if (started_) WSACleanup();
    }
    // A copy would close the same socket a second time.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t port() const { return port_; }
    // May be called more than once: the handle is reset after the first call, so the destructor
    // does nothing further after an early close. port_ keeps its value, and accepts_connections
    // can still try the port afterwards.
    void close() {
        if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }
    // Whether a connection to the port is taken, by whichever process holds
    // the listening socket now.
    bool accepts_connections() const {
        // No accept call is needed, as the system completes connections into the listen queue by
        // itself. Each success takes a place in that queue, which was set to 4, so a listener is
        // good for only a few of these calls.
        const SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::closesocket(client);
        return connected;
    }

private:
    bool started_ = false;
    SOCKET socket_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
};

// Whether a child started with plain inheritance, as CreateProcessW gives it
// without an attribute list, keeps a listener open after this process
// closed it.
bool plainly_inheriting_child_keeps_a_listener(const std::filesystem::path& child) {
    Listener listener;
    // The path is quoted because it may contain spaces. The string is not const, since
    // CreateProcessW may write to the command line buffer.
    std::wstring command = L"\"" + child.wstring() + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // TRUE passes on every inheritable handle, the listener among them. A false result covers a
    // failed setup as well as a listener that was not kept.
    if (listener.port() == 0 || !CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                                nullptr, nullptr, &startup, &info)) {
        return false;
    }
    const win32::UniqueHandle process(info.hProcess);
    const win32::UniqueHandle thread(info.hThread);
    // Our own handle has to go first; after that only the child's copy can take the connection.
    listener.close();
    const bool kept = listener.accepts_connections();
    TerminateProcess(process.get(), 1);
    // TerminateProcess returns before the process is gone. Waiting makes sure the child no longer
    // holds the port when the function returns.
    WaitForSingleObject(process.get(), INFINITE);
    return kept;
}

// A child that held on to an inherited listener would keep its port taken
// after this process closed it.
TEST_F(LauncherTest, AChildCannotUseAnInheritableSocketOfItsParent) {
    // Otherwise the cases below would prove nothing.
    ASSERT_TRUE(plainly_inheriting_child_keeps_a_listener(test_child()));
    for (const bool in_job : {false, true}) {
        SCOPED_TRACE(in_job ? "in job" : "without job");
        Listener listener;
        ASSERT_NE(listener.port(), 0);
        // Shows that the port answers before the close, so that the refusal below can only come
        // from the close.
        ASSERT_TRUE(listener.accepts_connections());
        auto start = child_start({"sleep"});
        start.kill_on_close = in_job;
        auto child = launcher.start(start);
        ASSERT_TRUE(child) << child.error().display();
        // The sleeping child is still alive at this point. If it had received the socket, the port
        // would go on answering.
        listener.close();
        EXPECT_FALSE(listener.accepts_connections());
        ASSERT_TRUE((*child)->terminate(1));
        ASSERT_TRUE((*child)->wait());
    }
}
#endif

// The failure must come from start itself, with the name of the system call, and not from a child
// that starts and then exits with an error code.
TEST_F(LauncherTest, AMissingExecutableFailsWithTheSystemsError) {
    auto start = child_start({"exit", "0"});
    start.executable = dir / "missing.exe";
    auto child = launcher.start(start);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().code, 2u);  // ENOENT and ERROR_FILE_NOT_FOUND alike
#ifdef _WIN32
    EXPECT_EQ(child.error().call, "CreateProcessW");
#else
    EXPECT_EQ(child.error().call, "posix_spawn");
#endif
}

}  // namespace
}  // namespace corvent::process
