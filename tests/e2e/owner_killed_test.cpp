// The client process that owns a connection dies without a word: its core
// goes with it (the kill-on-close job), and the next client start, a new
// connection state on the same work folder, finds the journal of a dead owner
// and puts the user's settings back.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>

#include "corvent/base/json.hpp"
#include "corvent/base/process_launcher.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "e2e_fixture.hpp"
#include "process_watch.hpp"
#include "user_settings_cases.hpp"

namespace corvent::e2e {
namespace {

// corvent_e2e_owner as a plain child of the test, in no job of ours.
class OwnerProcess {
public:
    OwnerProcess(const std::filesystem::path& work_dir, const std::filesystem::path& report) {
        const std::string line = process::quote_command_line(
            {utf::path_to_utf8(std::filesystem::absolute(CORVENT_E2E_OWNER)), utf::path_to_utf8(core_folder()),
             utf::path_to_utf8(work_dir), utf::path_to_utf8(report)});
        std::wstring command = utf::to_wide(line).value_or(std::wstring());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                           &startup, &info)) {
            process_.reset(info.hProcess);
            CloseHandle(info.hThread);
            pid_ = info.dwProcessId;
        }
    }
    ~OwnerProcess() { kill(); }
    OwnerProcess(const OwnerProcess&) = delete;
    OwnerProcess& operator=(const OwnerProcess&) = delete;

    bool started() const { return static_cast<bool>(process_); }
    std::uint32_t pid() const { return pid_; }
    bool exited() const { return WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }

    // As the task manager ends a process: no clean-up of its own runs.
    bool kill() {
        if (!process_) return true;
        TerminateProcess(process_.get(), 1);
        return WaitForSingleObject(process_.get(), static_cast<DWORD>(kBound.count())) == WAIT_OBJECT_0;
    }

private:
    win32::UniqueHandle process_;
    std::uint32_t pid_ = 0;
};

TEST_F(EndToEndTest, KillingTheOwningProcessEndsItsCoreAndTheNextStartRestoresTheUserSettings) {
    use_user_settings(manual_proxy());
    ASSERT_FALSE(HasFatalFailure());
    const auto report_path = dir / "owner.json";
    OwnerProcess owner(work_dir(), report_path);
    ASSERT_TRUE(owner.started()) << "CreateProcessW failed: " << GetLastError();

    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(report_path) || owner.exited(); }))
        << "the owner never reported";
    auto report = json::parse_strict(corvent::testing::read_text(report_path));
    ASSERT_TRUE(report && report->is_object()) << corvent::testing::read_text(report_path);
    ASSERT_FALSE(report->contains("error")) << report->dump();
    const auto core_pid = json::get_u64(*report, "corePid");
    const auto mixed_port = json::get_u64(*report, "mixedPort");
    ASSERT_TRUE(core_pid && mixed_port) << report->dump();
    const WatchedProcess core(static_cast<std::uint32_t>(*core_pid));
    ASSERT_TRUE(core.alive());

    // The owner's connection is in force.
    const auto port = static_cast<std::uint16_t>(*mixed_port);
    expect_windows_points_at(port);
    auto journal = winproxy::RecoveryJournal::read(machine.registry());
    ASSERT_TRUE(journal && journal->has_value());
    EXPECT_EQ((*journal)->owner.pid, owner.pid());
    EXPECT_TRUE((*journal)->applied);
    expect_traffic_reaches_origin(port);

    // While the owner lives, its journal is not ours to restore.
    auto refused = machine.system_proxy().restore();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, winproxy::SystemProxyError::Kind::OwnedByOtherInstance);
    EXPECT_EQ(refused.error().owner_pid, owner.pid());

    ASSERT_TRUE(owner.kill());
    EXPECT_TRUE(core.ends_within(kBound));
    EXPECT_FALSE(accepts_connections(port));

    // The next client start, on the owner's work folder.
    ASSERT_TRUE(start_state());
    EXPECT_EQ(state->engine().snapshot().phase, runtime::RuntimePhase::disconnected())
        << phase_of(state->engine().snapshot());
    expect_user_settings_back();
}

}  // namespace
}  // namespace corvent::e2e
