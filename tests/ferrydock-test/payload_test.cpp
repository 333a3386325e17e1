// The installed payload as the service checks it at every start, and the
// self-update from the client's resources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvent/testing/temp_dir.hpp"
#include "data_folder.hpp"
#include "installation.hpp"
#include "payload_builder.hpp"

namespace ferrydock::testing {
namespace {

// Changes one installed file by a single byte after a good installation, so the failed start can
// be put down to that file. Exit code 1 sets the refusal apart from an ordinary stop, which ends
// with 0.
TEST(FerrydockPayload, ATamperedGeodataFileKeepsTheServiceFromStarting) {
    Installation installation;
    ASSERT_TRUE(installed(installation));
    const auto geosite = installation.data_dir() / L"GEOSITE.dat";
    corvent::testing::write_text(geosite, corvent::testing::read_text(geosite) + "!");

    installation.start();
    const auto stopped = installation.wait_for_state(SERVICE_STOPPED);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->dwCurrentState, DWORD{SERVICE_STOPPED});
    EXPECT_EQ(stopped->dwWin32ExitCode, 1u);
    // The refusal must also leave no core process running from the data folder.
    EXPECT_TRUE(processes_of(installation.data_dir() / L"mihomo.exe").empty());
}

// Follows an update in two stages: the running service replaces its files and stops, then the next
// start runs the new release and removes the old image.
TEST(FerrydockPayload, UpdatesItselfToANewerReleaseAndRunsItFromTheNextStart) {
    Installation installation;
    ASSERT_TRUE(installed(installation));
    // Changes only the client's layout; the data folder keeps the installed release until
    // self-update.
    installation.layout().ship(2, "2");

    // The reply can arrive before the service has ended, so wait-stopped holds the client until
    // the state and files below can be checked.
    const auto updated = installation.run_client({"self-update", "wait-stopped"});
    ASSERT_TRUE(updated.has_value());
    EXPECT_EQ(updated->lines,
              (std::vector<std::string>{R"({"type":"updated","serial":2})", R"({"serviceRunning":false})"}));
    const auto stopped = installation.status();
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->dwCurrentState, DWORD{SERVICE_STOPPED});
    EXPECT_EQ(stopped->dwWin32ExitCode, 0u);

    // The new files are in place; the image that ran is kept until the next start.
    const auto& data_dir = installation.data_dir();
    const auto& layout = installation.layout();
    EXPECT_EQ(corvent::testing::read_text(data_dir / L"bundle.sig.json"),
              corvent::testing::read_text(layout.helper_dir() / L"bundle.sig.json"));
    for (const char* name : {"mihomo.exe", "GEOIP.metadb", "GEOSITE.dat", "ASN.mmdb", "manifest.json"}) {
        EXPECT_EQ(file_digest(data_dir / name), file_digest(layout.core_dir() / name)) << name;
    }
    // The digests only show that both folders agree; this text shows that what they agree on is
    // release 2.
    EXPECT_EQ(corvent::testing::read_text(data_dir / L"GEOSITE.dat"), "geosite 2\n");
    // The eight files of a fresh installation plus "ferrydock.exe.old" and the "run" folder.
    const std::vector<std::string> after_update = {"ASN.mmdb",      "GEOIP.metadb",      "GEOSITE.dat",
                                                   "bundle.sig.json", "ferrydock.exe",   "ferrydock.exe.old",
                                                   "helper.json",   "manifest.json",     "mihomo.exe",
                                                   "run"};
    EXPECT_EQ(entry_names(data_dir), after_update);

    // An answered status shows that the service came up again after its stop. No update is offered
    // now, as the installed serial equals the shipped one, 2.
    const auto restarted = installation.run_client({"status", "update-available"});
    ASSERT_TRUE(restarted.has_value());
    EXPECT_EQ(restarted->lines,
              (std::vector<std::string>{R"({"type":"state","state":"idle"})", R"({"updateAvailable":false})"}));
    const auto names = entry_names(data_dir);
    EXPECT_EQ(std::count(names.begin(), names.end(), "ferrydock.exe.old"), 0);
}

// Nothing newer is shipped, so the client offers the serial already installed. The refusal must
// change no file, and the service must still answer afterwards.
TEST(FerrydockPayload, ARefusedUpdateOfTheInstalledSerialLeavesTheDataFolderAlone) {
    Installation installation;
    // One client process carries the whole sequence, and its pause gives the test a moment to read
    // the folder between the first status and the update.
    ASSERT_TRUE(installed(installation));
    // The service is up (its run folder made) before the folder is read.
    ChildProcess client = installation.start_client({"status", "pause", "self-update", "status"});
    // Waiting for the "paused" line as well makes sure the client is held before the folder is
    // read.
    const auto first = client.wait_for_lines(2);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, (std::vector<std::string>{R"({"type":"state","state":"idle"})", R"({"paused":true})"}));
    const auto before = folder_contents(installation.data_dir());

    // The newline ends the pause and lets self-update run.
    client.write_input("\n");
    const auto finished = client.wait();
    ASSERT_TRUE(finished.has_value());
    // The collected output starts at the beginning, so the two lines already seen are expected
    // again before the refusal and the last status.
    EXPECT_EQ(finished->out, R"({"type":"state","state":"idle"})"
                             "\n"
                             R"({"paused":true})"
                             "\n"
                             R"({"type":"error","code":"update_rejected"})"
                             "\n"
                             R"({"type":"state","state":"idle"})"
                             "\n");
    EXPECT_EQ(folder_contents(installation.data_dir()), before);
}

}  // namespace
}  // namespace ferrydock::testing
