// What installation relies on from the service manager, checked against the
// in-memory double and, on Windows, the machine (under Wine, the real service
// manager; Wine keeps no service DACLs, so the double stands in for the
// rights tests). The files installation changes are the payload files, whose
// contract is in tests/payload.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "corvent/helper/install.hpp"
#include "corvent/helper/testing/in_memory_service_manager.hpp"

namespace corvent::helper {
namespace {

// Eight zero-padded hex digits and the terminator fill the nine characters, giving a name such as
// t-0012ab34-ferrydock. Because the contract can also run against a real service manager, a random
// name keeps a test away from existing services and from leftovers of earlier runs.
std::string fresh_service_name() {
    std::random_device random;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(random()));
    return std::string("t-") + hex + "-ferrydock";
}

// ---- the service manager ----

using ServiceManagerFactory = std::function<std::unique_ptr<ServiceManager>()>;

// Runs the same expectations against every manager a factory supplies. Each test gets its own
// manager object and its own service name, but a factory may hand out a front for one shared
// system manager, so TearDown has to clear the name.
class ServiceManagerContract : public ::testing::TestWithParam<ServiceManagerFactory> {
protected:
    void SetUp() override {
        owned_ = GetParam()();
        // The executable does not exist, and need not: the tests register, read and delete the
        // service but do not start it. The access list stays empty here and is set later through
        // grant_service_access.
        settings_ = ServiceSettings{name_, name_ + " display", "\"C:\\no such\\ferrydock.exe\" service --brand t", {}};
    }
    // The test's service goes even when an assertion failed.
    void TearDown() override {
        // The result is dropped because the check that follows decides whether the name is free
        // again.
        if (services().exists(name_)) (void)services().remove(name_);
        EXPECT_FALSE(services().exists(name_));
    }
    ServiceManager& services() { return *owned_; }

    std::unique_ptr<ServiceManager> owned_;
    std::string name_ = fresh_service_name();
    ServiceSettings settings_;
};

TEST_P(ServiceManagerContract, RegistersReadsBackAndDeletesAService) {
    ASSERT_TRUE(services().open_manager(true));
    ASSERT_FALSE(services().exists(name_));
    ASSERT_FALSE(services().removable(name_));
    const auto created = services().create(settings_);
    ASSERT_TRUE(created) << created.error().display();
    EXPECT_TRUE(services().exists(name_));
    EXPECT_TRUE(services().removable(name_));
    const auto read = services().read(name_);
    ASSERT_TRUE(read) << read.error().display();
    // Compares the display name and the command line but not the access list, which settings_
    // leaves empty.
    EXPECT_EQ(read->display_name, settings_.display_name);
    EXPECT_EQ(read->command_line, settings_.command_line);
    EXPECT_EQ(services().query(name_), ServiceRunState::Stopped);
    // Has to come after create, since the grant is applied to a service that already exists.
    const auto granted = grant_service_access(services(), name_, "S-1-5-21-1-2-3-1001");
    EXPECT_TRUE(granted) << granted.error().display();
    const auto removed = services().remove(name_);
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_FALSE(services().exists(name_));
}

TEST_P(ServiceManagerContract, RefusesATakenNameAndAbsentServices) {
    ASSERT_TRUE(services().create(settings_));
    const auto again = services().create(settings_);
    ASSERT_FALSE(again);
    // Asks just that the error names the failing call. Codes and messages are left open, as they
    // may differ between the double and a real manager.
    EXPECT_FALSE(again.error().call.empty());
    const auto other = fresh_service_name();
    // Both calls run while the list is built, before the first check, and both aim at a fresh name
    // that was not registered.
    for (const auto& failure : {services().remove(other), services().send_stop(other)}) {
        ASSERT_FALSE(failure);
        EXPECT_FALSE(failure.error().call.empty());
    }
    EXPECT_FALSE(services().query(other));
    EXPECT_FALSE(services().read(other));
}

INSTANTIATE_TEST_SUITE_P(InMemory, ServiceManagerContract, ::testing::Values(ServiceManagerFactory([] {
                             return std::unique_ptr<ServiceManager>(std::make_unique<testing::InMemoryServiceManager>());
                         })));

#ifdef _WIN32
// The fixture owns its manager through a unique_ptr, but system_service_manager returns a
// reference to an object that must outlive the test. This wrapper forwards every call and can be
// destroyed without affecting it.
class NotOwning final : public ServiceManager {
public:
    std::expected<void, OsError> open_manager(bool create) override { return real().open_manager(create); }
    bool exists(std::string_view name) override { return real().exists(name); }
    bool removable(std::string_view name) override { return real().removable(name); }
    std::expected<void, OsError> create(const ServiceSettings& s) override { return real().create(s); }
    std::expected<void, OsError> set_dacl(std::string_view n, std::string_view d) override { return real().set_dacl(n, d); }
    std::expected<ServiceSettings, OsError> read(std::string_view name) override { return real().read(name); }
    std::expected<ServiceRunState, OsError> query(std::string_view name) override { return real().query(name); }
    std::expected<void, OsError> send_stop(std::string_view name) override { return real().send_stop(name); }
    std::expected<void, OsError> remove(std::string_view name) override { return real().remove(name); }

private:
    static ServiceManager& real() { return system_service_manager(); }
};

// These runs change the service database of the machine they run on, so they need the rights to
// create and delete services.
INSTANTIATE_TEST_SUITE_P(Win32, ServiceManagerContract, ::testing::Values(ServiceManagerFactory([] {
                             return std::unique_ptr<ServiceManager>(std::make_unique<NotOwning>());
                         })));
#endif

}  // namespace
}  // namespace corvent::helper
