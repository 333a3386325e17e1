// Installing, reinstalling and removing the service the way the client does:
// the shipped "ferrydock.exe" of a client layout run with the client's
// arguments, against the prefix's real service manager and files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvent/base/utf.hpp"
#include "corvent/helper/win32_helper_endpoint.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "data_folder.hpp"
#include "installation.hpp"
#include "payload_builder.hpp"

namespace ferrydock::testing {
namespace {

namespace helper = corvent::helper;

// The files an installation puts into the data folder.
const std::vector<std::string> kInstalledFiles = {"ASN.mmdb",      "GEOIP.metadb",  "GEOSITE.dat",
                                                  "bundle.sig.json", "ferrydock.exe", "helper.json",
                                                  "manifest.json", "mihomo.exe"};

std::string json_escaped(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

struct RefusedCommand {
    const char* name;
    const char* command;
};

TEST(FerrydockInstallation, TheShippedProgramRefusesATestSignedPayloadAndLeavesNothing) {
    // The shipped program trusts only the release key the build was
    // configured with, never the stand-in material's test key.
    for (const RefusedCommand& c : {RefusedCommand{"install", "install"}, RefusedCommand{"reinstall", "reinstall"}}) {
        SCOPED_TRACE(c.name);
        Installation installation;
        installation.layout().ship(1, "1", product_build());
        const auto finished = installation.run_installer(c.command);
        ASSERT_TRUE(finished.has_value());
        EXPECT_EQ(finished->exit_code, 1u);
        EXPECT_EQ(finished->out, "");
        EXPECT_EQ(finished->err, "installation failed at: payload\n");
        EXPECT_FALSE(installation.status().has_value());
        EXPECT_FALSE(present(installation.brand_dir()));
    }
}

TEST(FerrydockInstallation, TheTestBuildInstallsFromTheClientLayout) {
    Installation installation;
    const auto finished = installation.run_installer("install");
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(finished->exit_code, 0u) << finished->err;
    EXPECT_EQ(finished->out, "");
    EXPECT_EQ(finished->err, "");

    const auto& data_dir = installation.data_dir();
    const auto& layout = installation.layout();
    EXPECT_EQ(entry_names(data_dir), kInstalledFiles);
    EXPECT_EQ(corvent::testing::read_text(data_dir / L"helper.json"),
              "{\n  \"userSid\": \"" + helper::current_user_sid().value() + "\",\n  \"clientExe\": \"" +
                  json_escaped(corvent::utf::path_to_utf8(layout.client_exe())) + "\"\n}");
    EXPECT_EQ(corvent::testing::read_text(data_dir / L"bundle.sig.json"),
              corvent::testing::read_text(layout.helper_dir() / L"bundle.sig.json"));
    EXPECT_EQ(file_digest(data_dir / L"ferrydock.exe"), file_digest(layout.helper_exe()));
    for (const char* name : {"mihomo.exe", "GEOIP.metadb", "GEOSITE.dat", "ASN.mmdb", "manifest.json"}) {
        EXPECT_EQ(file_digest(data_dir / name), file_digest(layout.core_dir() / name)) << name;
    }
    // Every argument quoted, by the Windows rules.
    EXPECT_EQ(installation.command_line(), "\"" + corvent::utf::path_to_utf8(data_dir / L"ferrydock.exe") +
                                               "\" \"service\" \"--brand\" \"" + installation.identity().brand + "\"");
    const auto status = installation.status();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->dwCurrentState, DWORD{SERVICE_STOPPED});

    // The client's copy is the installed release: pinned and checked, not newer.
    const auto same = installation.run_client({"check-shipped", "update-available"});
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->lines, (std::vector<std::string>{R"({"shipped":1})", R"({"updateAvailable":false})"}));
    installation.layout().ship(2, "2");
    const auto newer = installation.run_client({"check-shipped", "update-available"});
    ASSERT_TRUE(newer.has_value());
    EXPECT_EQ(newer->lines, (std::vector<std::string>{R"({"shipped":2})", R"({"updateAvailable":true})"}));
}

TEST(FerrydockInstallation, UninstallRemovesTheServiceAndTheBrandFolderAndLeavesTheClientAlone) {
    Installation installation;
    ASSERT_TRUE(installed(installation));
    // A running service is stopped first.
    const auto started = installation.run_client({"status"});
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->lines, std::vector<std::string>{R"({"type":"state","state":"idle"})"});
    const auto client_before = folder_contents(installation.layout().folder());

    for (const char* round : {"installed", "nothing installed"}) {
        SCOPED_TRACE(round);
        const auto finished = installation.uninstall();
        ASSERT_TRUE(finished.has_value());
        EXPECT_EQ(finished->exit_code, 0u) << finished->err;
        EXPECT_EQ(finished->err, "");
        EXPECT_FALSE(installation.status().has_value());
        EXPECT_FALSE(present(installation.brand_dir()));
        EXPECT_EQ(folder_contents(installation.layout().folder()), client_before);
    }
}

TEST(FerrydockInstallation, AReinstallThatFailsAfterTheOldServiceWentPutsTheOldOneBack) {
    Installation installation;
    ASSERT_TRUE(installed(installation));
    const auto command_line = installation.command_line();
    const auto brand_folder = folder_contents(installation.brand_dir());

    // A release whose service executable is over the installation's 32 MiB
    // limit passes the checks of the sources and fails when it is copied,
    // after the installed service was stopped, deleted and set aside.
    corvent::testing::TempDir scratch;
    write_padded_copy(test_build(), scratch / "ferrydock.exe", 32ull * 1024 * 1024);
    installation.layout().ship(2, "2", scratch / "ferrydock.exe");
    const auto finished = installation.run_installer("reinstall");
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(finished->exit_code, 1u);
    EXPECT_EQ(finished->err, "installation failed at: copy\n");

    EXPECT_EQ(installation.command_line(), command_line);
    EXPECT_EQ(folder_contents(installation.brand_dir()), brand_folder);
    const auto program_data = entry_names(installation.brand_dir().parent_path());
    for (const auto& name : program_data) EXPECT_FALSE(name.starts_with(installation.identity().brand + ".")) << name;
    const auto answered = installation.run_client({"status"});
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->lines, std::vector<std::string>{R"({"type":"state","state":"idle"})"});
}

}  // namespace
}  // namespace ferrydock::testing
