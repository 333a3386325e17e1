// "install", "reinstall" and "uninstall" over the in-memory service manager
// and files: which operation each command runs and what the console shows of
// its result. The operations themselves are the helper component's tests.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "corvent/helper/testing/in_memory_payload_files.hpp"
#include "corvent/helper/testing/in_memory_service_manager.hpp"
#include "ferrydock/install_commands.hpp"

namespace ferrydock {
namespace install_commands_test_cases {
namespace {

namespace commands = helper::commands;
using helper::testing::InMemoryPayloadFiles;
using helper::testing::InMemoryServiceManager;
using corvent::os_error_from_code;

const std::string kUserSid = "S-1-5-21-1004336348-1177238915-682003330-1001";
// Has to agree with the root "/pd" and the brand "quendara" that checked() uses, since the folder
// checks at the end look here.
const std::filesystem::path kBrandDir = "/pd/quendara";

// A machine in memory for one case. `install` works on the members declared before it, and its
// pause function holds `this`, so a Machine must stay where it was built and must not be copied or
// moved. Pauses are counted and take no time.
struct Machine {
    InMemoryServiceManager services;
    InMemoryPayloadFiles files;
    int sleeps = 0;
    helper::InstallMachine install{services, files, [this](std::chrono::milliseconds) { ++sleeps; }};

    // The data root and the core folder exist from the start, but the core folder is empty. That
    // is why an install that gets past the earlier checks ends at the payload step.
    Machine() {
        files.put_folder("/pd");
        files.put_folder("/core");
    }
    // An installation another run made: the service and its brand folder.
    void put_installed() {
        // The name must be the one derived from the brand, as the commands and the final check
        // look the service up by it.
        services.put({"quendara-ferrydock", "quendara Ferrydock", "\"ferrydock.exe\" service", "D:"});
        files.put_folder(kBrandDir);
        files.put_folder(kBrandDir / "helper");
        files.put_file(kBrandDir / "helper" / "ferrydock.exe", "installed image");
    }
};

// Builds by hand what run_cli would pass on: "uninstall" goes without configuration and
// executable, the others carry both. The type is read from `out.command` because the parameter has
// been moved from by then.
CheckedCommand checked(helper::Command command) {
    CheckedCommand out{std::move(command), helper::HelperIdentity::from_brand("quendara", "/pd").value(),
                       std::nullopt, std::nullopt};
    if (!std::holds_alternative<commands::Uninstall>(out.command)) {
        out.config = helper::HelperConfig::create(kUserSid, "C:\\Client\\client.exe").value();
        out.executable = "/downloads/ferrydock.exe";
    }
    return out;
}

const helper::Command kInstall = commands::Install{"quendara", kUserSid, "C:\\Client\\client.exe", "/core"};
const helper::Command kReinstall = commands::Reinstall{"quendara", kUserSid, "C:\\Client\\client.exe", "/core"};
const helper::Command kUninstall = commands::Uninstall{"quendara"};

// One command on a prepared machine, with what must be printed and what must be left. The last two
// fields matter most for failures, where they show whether anything was removed or left over.
struct Case {
    const char* name;
    helper::Command command;
    std::function<void(Machine&)> arrange;
    int code;
    std::string err;
    bool service_after;    // the service is (still) registered
    bool brand_dir_after;  // the brand folder is (still) there
};

// Uninstalling when nothing is there is a success, so it can be repeated. With both a service and
// a brand folder present, install names the service, so that check comes first. A first install
// that fails at the payload leaves neither service nor folder, while a failed reinstall leaves the
// existing installation in place. A command of another kind returns 1 and prints nothing.
TEST(InstallCommands, RunTheirOperationAndPrintOnlyARefusal) {
    const std::vector<Case> cases = {
        {"uninstall with nothing installed", kUninstall, [](Machine&) {}, 0, "", false, false},
        {"uninstall of an installation", kUninstall, [](Machine& m) { m.put_installed(); }, 0, "", false, false},
        {"uninstall without the manager",
         kUninstall,
         [](Machine& m) {
             m.put_installed();
             // The failure is at opening the manager, before anything is deleted, so service and
             // folder must both survive.
             m.services.fail(InMemoryServiceManager::Step::OpenManager, os_error_from_code(5, "OpenSCManagerW"));
         },
         1, "administrator rights are required\n", true, true},
        {"uninstall whose deletion fails",
         kUninstall,
         [](Machine& m) {
             m.put_installed();
             // The same error code 5 as in the case before, but at a later step: here the message
             // names the step instead of asking for administrator rights. The brand folder must
             // remain, because the service still registered needs its files.
             m.services.fail(InMemoryServiceManager::Step::Remove, os_error_from_code(5, "DeleteService"));
         },
         1, "installation failed at: delete-service\n", true, true},
        {"install without administrator rights", kInstall, [](Machine& m) { m.services.set_admin(false); }, 1,
         "administrator rights are required\n", false, false},
        {"install over an installed service", kInstall, [](Machine& m) { m.put_installed(); }, 1,
         "the helper service is already installed\n", true, true},
        {"install over a brand folder", kInstall, [](Machine& m) { m.files.put_folder(kBrandDir); }, 1,
         "the brand data directory already exists; remove it first\n", false, true},
        {"install of an empty core folder", kInstall, [](Machine&) {}, 1, "installation failed at: payload\n", false,
         false},
        {"reinstall of an empty core folder over an installation", kReinstall, [](Machine& m) { m.put_installed(); },
         1, "installation failed at: payload\n", true, true},
        {"a command that is not one of them", commands::Status{"quendara"}, [](Machine& m) { m.put_installed(); }, 1,
         "", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, since both the preparation and the command change it.
        Machine machine;
        c.arrange(machine);
        std::ostringstream err;
        const int code = run_install_command(checked(c.command), machine.install, {}, err);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(err.str(), c.err);
        // Checked after refusals as well as successes, so a command that prints the right message
        // but alters the machine still fails.
        EXPECT_EQ(machine.services.service("quendara-ferrydock").has_value(), c.service_after);
        EXPECT_EQ(machine.files.entry_kind(kBrandDir), c.brand_dir_after ? helper::EntryKind::Folder
                                                                         : helper::EntryKind::Missing);
    }
}

}  // namespace
}  // namespace install_commands_test_cases
}  // namespace ferrydock
