#pragma once
// A ferrydock service of its own for one test: a fresh brand "t-<hex>", the
// test build copied into that brand's folder under ProgramData with a
// "helper.json" naming this test program as the client, and the service
// registered. Everything goes again when the object does, also after a
// failed assertion.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "corvent/base/win32_handle.hpp"
#include "corvent/helper/identity.hpp"

namespace ferrydock::testing {

// The test build of ferrydock.exe, beside this test program.
std::filesystem::path test_build();
// This test program's image, the client the services here admit.
std::filesystem::path own_image();
// The ProgramData folder the machine's services see, which a service derives
// its install folder from. Under Wine the service manager may run with an
// environment older than the user's (C:\users\Public rather than
// C:\ProgramData); a short-lived service of its own tells.
std::filesystem::path service_program_data();

class TestService {
public:
    // Lays out the brand's folder; nothing is registered yet.
    TestService();
    ~TestService();
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    const corvent::helper::HelperIdentity& identity() const { return identity_; }
    const std::filesystem::path& installed_copy() const { return installed_copy_; }

    // Registers the service to run `binary` ("service --brand <brand>").
    bool register_service(const std::filesystem::path& binary);
    // The usual installation: registered to run the installed copy.
    bool register_installed() { return register_service(installed_copy_); }

    bool start();
    // The service's state and exit code as the service manager reports them.
    std::optional<SERVICE_STATUS> status();
    // Waits (at most `bound`) for the state; the last status seen.
    std::optional<SERVICE_STATUS> wait_for_state(DWORD state, std::chrono::seconds bound = std::chrono::seconds(60));

private:
    corvent::helper::HelperIdentity identity_;
    std::filesystem::path installed_copy_;
    corvent::win32::UniqueServiceHandle manager_;
    corvent::win32::UniqueServiceHandle service_;
};

}  // namespace ferrydock::testing
