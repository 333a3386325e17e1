#pragma once
// The machine a connection changes: the current user's registry, the process
// table and the settings notification. On Windows (and under Wine) the system
// proxy is the client's own, over the signed-in user's real registry and the
// real process table; only the notification is recorded, because Wine refuses
// WinINet's refresh option. Elsewhere the registry lives in memory and the
// process table knows only this process.
#include <memory>

#include "corvent/winproxy/process_identity.hpp"
#include "corvent/winproxy/registry.hpp"
#include "corvent/winproxy/system_proxy.hpp"
#include "corvent/winproxy/testing/recording_notifier.hpp"

#ifdef _WIN32
#include "corvent/winproxy/current_user_system_proxy.hpp"
#endif

namespace corvent::e2e {

class TestMachine {
public:
    TestMachine();
    ~TestMachine();
    TestMachine(const TestMachine&) = delete;
    TestMachine& operator=(const TestMachine&) = delete;

    // The test's own view of the registry and the process table, separate
    // from the objects the system proxy uses.
    winproxy::Registry& registry() { return *registry_; }
    winproxy::ProcessInspector& processes() { return *processes_; }
    winproxy::testing::RecordingNotifier& notifier() { return notifier_; }
    // The backend the client's platform uses.
    winproxy::SystemProxy& system_proxy();

private:
    std::unique_ptr<winproxy::Registry> registry_;
    std::unique_ptr<winproxy::ProcessInspector> processes_;
    winproxy::testing::RecordingNotifier notifier_;
#ifdef _WIN32
    winproxy::CurrentUserSystemProxy current_user_{notifier_};
#else
    std::unique_ptr<winproxy::SystemProxy> system_proxy_;
#endif
};

}  // namespace corvent::e2e
