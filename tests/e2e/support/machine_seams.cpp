/*
 * Puts together the seams a connection state runs on: platform-specific ones first, then the test
 * machine's system proxy and the recording launcher, which replace whatever the platform part had
 * set.
 */
#include "machine_seams.hpp"

#ifndef _WIN32
#include "corvent/client_runtime/testing/fake_tun.hpp"
#endif

namespace corvent::e2e {

client_runtime::RuntimeSeams machine_seams(TestMachine& machine, std::shared_ptr<RecordingLauncher> launcher) {
#ifdef _WIN32
    client_runtime::RuntimeSeams seams = client_runtime::windows_runtime_seams();
    // The test machine has no helper service.
    seams.helper = nullptr;
#else
    client_runtime::RuntimeSeams seams;
    // The path is ignored, and each call makes a fresh double, so no scripted state carries over
    // between calls.
    seams.tun = [](const std::filesystem::path&) -> std::shared_ptr<client_runtime::TunOperations> {
        return std::make_shared<client_runtime::testing::FakeTun>();
    };
    seams.is_process_elevated = [] { return false; };
    seams.clock = runtime::steady_clock_source();
#endif
    // Not owned: the machine outlives the state.
    seams.system_proxy = std::shared_ptr<winproxy::SystemProxy>(std::shared_ptr<void>(), &machine.system_proxy());
    seams.launcher = std::move(launcher);
    return seams;
}

std::filesystem::path core_folder() {
    // A relative build setting is resolved against the working directory at the time of the call.
    return std::filesystem::absolute(CORVENT_E2E_CORE_DIR);
}

}  // namespace corvent::e2e
