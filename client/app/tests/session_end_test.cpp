// The session end over a scripted connection: the marker by mode, the
// shutdown and its bounded wait, and the exit authorised in every case.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "corvent/client/app/session_end.hpp"
#include "corvent/testing/temp_dir.hpp"

namespace corvent::client::app {
namespace {
namespace session_end_test {

using runtime::ConnectionMode;

// Stands for the connection and notes what the session end does to it. A test sets mode, marker
// and hold beforehand; shutdown may then run on another thread while the test reads the atomic
// flags.
class ScriptedSession final : public SessionRuntime {
public:
    std::optional<ConnectionMode> connected_mode() override { return mode; }
    void shutdown() override {
        // Looked up at the very start of the shutdown, since afterwards it would be impossible to
        // tell whether the marker was written before or after it.
        marker_seen_by_shutdown = marker && std::filesystem::exists(*marker);
        started = true;
        // Keeps the shutdown unfinished until the test sets the promise. A promise gives out its
        // future only once, so a held session can be shut down only once.
        if (hold) release.get_future().wait();
        finished = true;
    }
    void set_exit_authorised() override { authorised = true; }

    std::optional<ConnectionMode> mode;
    std::optional<std::filesystem::path> marker;
    bool hold = false;
    std::promise<void> release;
    // Atomic because tests read these flags while the shutdown's thread may still be running.
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> authorised{false};
    // A plain bool, so it may be read only after the Threads object has joined the shutdown's
    // thread.
    bool marker_seen_by_shutdown = false;
};

// Runs spawned work on threads joined when the test ends.
struct Threads {
    std::vector<std::thread> running;
    // A std::thread destroyed while still joinable ends the program, so each one is joined here.
    // Work that never finishes would therefore hang the test.
    ~Threads() {
        for (auto& thread : running) thread.join();
    }
    // The returned callback captures this object and must not be called after it is gone.
    auto spawner() {
        return [this](std::string, std::function<void()> work) { running.emplace_back(std::move(work)); };
    }
};

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace session_end_test

using session_end_test::ScriptedSession;
using runtime::ConnectionMode;

TEST(SessionEnd, TheMarkerRecordsTheModeAsConnected) {
    struct Case {
        const char* name;
        std::optional<ConnectionMode> mode;
        bool isolated;
        std::optional<std::string> marker;  // none: no file
    };
    // An isolated instance is shut down but leaves no marker. With no connection there is neither
    // marker nor shutdown, yet the exit is still authorised.
    const Case cases[] = {
        {"tun", ConnectionMode::Tun, false, R"({"mode":"tun"})"},
        {"system proxy", ConnectionMode::SystemProxy, false, R"({"mode":"system_proxy"})"},
        {"local proxy", ConnectionMode::LocalProxy, false, R"({"mode":"local_proxy"})"},
        {"isolated instance", ConnectionMode::LocalProxy, true, std::nullopt},
        {"disconnected", std::nullopt, false, std::nullopt},
    };
    for (const auto& test : cases) {
        corvent::testing::TempDir dir;
        // The "data" folder does not exist beforehand, so writing the marker has to create it.
        const auto marker = dir / "data" / "resume-after-reboot.json";
        auto session = std::make_shared<ScriptedSession>();
        session->mode = test.mode;
        session->marker = marker;
        {
            session_end_test::Threads threads;
            handle_session_end(SessionEndContext{session, marker, test.isolated, threads.spawner(), {}});
            // Checked before the threads are joined: handle_session_end itself must have waited
            // for the shutdown, not merely started it.
            EXPECT_TRUE(session->authorised.load()) << test.name;
            EXPECT_EQ(session->finished.load(), test.mode.has_value()) << test.name;
        }
        if (test.marker) {
            EXPECT_EQ(session_end_test::read_text(marker), *test.marker) << test.name;
            EXPECT_TRUE(session->marker_seen_by_shutdown) << test.name << ": written before the shutdown";
        } else {
            EXPECT_FALSE(std::filesystem::exists(marker)) << test.name;
        }
        // The temporary file used for writing the marker must not remain, whether or not a marker
        // was due.
        EXPECT_FALSE(std::filesystem::exists(dir / "data" / "resume-after-reboot.tmp")) << test.name;
    }
}

// Both files exist from the start. The marker must hold exactly the new mode, with nothing left of
// either old text.
TEST(SessionEnd, AnOldMarkerAndALeftoverTemporaryAreReplaced) {
    corvent::testing::TempDir dir;
    const auto marker = dir / "resume-after-reboot.json";
    std::ofstream(marker) << R"({"mode":"tun"})";
    std::ofstream(dir / "resume-after-reboot.tmp") << "half a marker from a cut-off run";
    auto session = std::make_shared<ScriptedSession>();
    session->mode = ConnectionMode::SystemProxy;
    {
        session_end_test::Threads threads;
        handle_session_end(SessionEndContext{session, marker, false, threads.spawner(), {}});
    }
    EXPECT_EQ(session_end_test::read_text(marker), R"({"mode":"system_proxy"})");
}

// Without a path the marker step is left out, but the shutdown and the authorisation must not
// depend on it.
TEST(SessionEnd, NoDataFolderMeansNoMarkerButTheShutdownRuns) {
    auto session = std::make_shared<ScriptedSession>();
    session->mode = ConnectionMode::Tun;
    {
        session_end_test::Threads threads;
        handle_session_end(SessionEndContext{session, std::nullopt, false, threads.spawner(), {}});
    }
    EXPECT_TRUE(session->finished.load());
    EXPECT_TRUE(session->authorised.load());
}

TEST(SessionEnd, ASilentShutdownEndsTheWaitAtTheLimit) {
    auto session = std::make_shared<ScriptedSession>();
    session->mode = ConnectionMode::Tun;
    session->hold = true;
    // Declared after the session, so it is destroyed first and joins the held shutdown. The
    // promise must be set before that, which is why the checks in between use EXPECT: an ASSERT
    // could return early and leave the join waiting forever.
    session_end_test::Threads threads;
    handle_session_end(SessionEndContext{session, std::nullopt, false, threads.spawner(),
                                         SessionEndWait{std::chrono::milliseconds(5), 4}});
    EXPECT_TRUE(session->started.load());
    EXPECT_FALSE(session->finished.load()) << "the wait ended while the shutdown still ran";
    EXPECT_TRUE(session->authorised.load());
    session->release.set_value();
}

// Dropping the task has to end the wait by itself. The wait is given in hours so that, if it were
// merely running out its limit, the test would hang instead of passing.
TEST(SessionEnd, AShutdownThatNeverStartsStillAuthorisesTheExit) {
    auto session = std::make_shared<ScriptedSession>();
    session->mode = ConnectionMode::Tun;
    // A runner that refuses the task drops it: the channel closes unsignalled.
    handle_session_end(SessionEndContext{session, std::nullopt, false, [](std::string, std::function<void()>) {},
                                         SessionEndWait{std::chrono::hours(1), 60}});
    EXPECT_FALSE(session->started.load());
    EXPECT_TRUE(session->authorised.load());
}

}  // namespace
}  // namespace corvent::client::app
