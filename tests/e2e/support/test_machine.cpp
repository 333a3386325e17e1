/*
 * Chooses the machine behind the end-to-end tests at compile time. Windows builds keep a registry
 * view on HKEY_CURRENT_USER and a real process inspector and hand out the current user's proxy;
 * other builds put a SystemProxy over the in-memory registry and the fake process table.
 */
#include "test_machine.hpp"

#ifdef _WIN32
#include "corvent/winproxy/win32_process_inspector.hpp"
#include "corvent/winproxy/win32_registry.hpp"
#else
#include <unistd.h>

#include "corvent/winproxy/testing/fake_processes.hpp"
#include "corvent/winproxy/testing/in_memory_registry.hpp"
#endif

namespace corvent::e2e {

#ifdef _WIN32

TestMachine::TestMachine()
    : registry_(std::make_unique<winproxy::Win32Registry>(HKEY_CURRENT_USER)),
      processes_(std::make_unique<winproxy::Win32ProcessInspector>()) {}

winproxy::SystemProxy& TestMachine::system_proxy() { return current_user_.proxy(); }

#else

// The proxy is built from references to the registry, the process table and the notifier, so those
// members are declared before it and outlive it.
TestMachine::TestMachine()
    : registry_(std::make_unique<winproxy::testing::InMemoryRegistry>()),
      processes_(std::make_unique<winproxy::testing::FakeProcesses>(
          winproxy::ProcessIdentity{static_cast<std::uint32_t>(::getpid()), 1})),
      system_proxy_(std::make_unique<winproxy::SystemProxy>(*registry_, *processes_, notifier_)) {}

winproxy::SystemProxy& TestMachine::system_proxy() { return *system_proxy_; }

#endif

TestMachine::~TestMachine() = default;

}  // namespace corvent::e2e
