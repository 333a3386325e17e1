// The session watcher's real window receives Windows' session-end messages
// while a real connection state is connected in local-proxy mode to the
// stand-in core: the marker records the mode, the core is gone, the exit is
// authorised. Windows only.
#include <windows.h>

#include <fstream>

#include "corvent/client/app/runtime_exits.hpp"
#include "corvent/client/app/session_watcher.hpp"
#include "corvent/client/app/task_runner.hpp"
#include "corvent/testing/process_alive.hpp"
#include "e2e_fixture.hpp"

namespace corvent::e2e {
namespace {
namespace session_watcher_test {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

HWND find_watcher() {
    const auto* name = reinterpret_cast<const wchar_t*>(client::app::kSessionWatcherName.data());
    return FindWindowW(name, name);
}

}  // namespace session_watcher_test

using runtime::ConnectionMode;
using runtime::RuntimePhase;

TEST_F(EndToEndTest, SessionEndWhileConnectedLeavesTheModeAndStopsTheCore) {
    ASSERT_TRUE(start_state());
    RuntimeAppState& s = *state;
    auto connected = s.connect(in_mode(ConnectionMode::LocalProxy), committed_profile());
    ASSERT_TRUE(connected) << explain(connected.error(), s);
    const auto pid = core_pid();
    ASSERT_TRUE(pid);

    const auto marker = dir / "data" / "resume-after-reboot.json";
    ASSERT_TRUE(client::app::publish_session_end(std::make_shared<const client::app::SessionEndContext>(
        client::app::SessionEndContext{.runtime = client::app::session_runtime(s),
                                       .marker = marker,
                                       .isolated = false,
                                       .spawn = [](std::string name, std::function<void()> work) {
                                           (void)client::app::shared_task_runner().spawn(std::move(name),
                                                                                         std::move(work));
                                       },
                                       .wait = {}})));
    client::app::start_session_watcher();
    HWND watcher = nullptr;
    ASSERT_TRUE(eventually([&] { return (watcher = session_watcher_test::find_watcher()) != nullptr; }));
    EXPECT_FALSE(IsWindowVisible(watcher));
    EXPECT_EQ(GetAncestor(watcher, GA_PARENT), GetDesktopWindow()) << "a top-level window, not a message-only one";

    // The question alone, then a cancelled end, change nothing.
    EXPECT_EQ(SendMessageW(watcher, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    EXPECT_EQ(SendMessageW(watcher, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF), 0);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(s.engine().snapshot().phase, RuntimePhase::connected(ConnectionMode::LocalProxy));
    EXPECT_FALSE(s.exit_authorised());

    // The real end: it returns once the shutdown has run.
    SendMessageW(watcher, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_EQ(session_watcher_test::read_text(marker), R"({"mode":"local_proxy"})");
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "resume-after-reboot.tmp"));
    EXPECT_TRUE(s.exit_authorised());
    EXPECT_EQ(s.engine().snapshot().phase, RuntimePhase::disconnected()) << phase_of(s.engine().snapshot());
    EXPECT_FALSE(corvent::testing::still_alive_after(*pid, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace corvent::e2e
