/*
 * Runs CoreBackend::prepare over a real data folder and checks what it does before a back end
 * exists: clearing update leftovers, verifying the payload, filling the run folder, choosing ports
 * and secret, and dealing with an old TUN journal. The fixture's seams let a test fail a copy,
 * script the port picker or change payload bytes without touching the disk. No test here gets as
 * far as starting a core.
 */
#include <gtest/gtest.h>

#include "corvent/base/uuid.hpp"
#include "prepare_fixture.hpp"

namespace corvent::helper::testing {
namespace {

using BackEndPreparation = PreparedDataDir;

// The staging folder holds a nested file, so its removal has to be recursive. The geodata files
// must be copied into the run folder with the same bytes, and no config.yaml may exist before the
// first start.
TEST_F(BackEndPreparation, ClearsSelfUpdateLeftoversAndLaysOutTheRunFolder) {
    std::filesystem::create_directories(data_dir_ / "staging" / "inner");
    std::ofstream(data_dir_ / "staging" / "inner" / "mihomo.exe") << "half";
    std::ofstream(data_dir_ / "ferrydock.exe.old") << "previous";

    auto prepared = prepare();
    ASSERT_TRUE(prepared) << prepared.error().display();
    // Handing it to the fixture lets TearDown destroy the back end before the data folder is
    // removed.
    backend_ = std::move(*prepared);

    EXPECT_FALSE(std::filesystem::exists(data_dir_ / "staging"));
    EXPECT_FALSE(std::filesystem::exists(data_dir_ / "ferrydock.exe.old"));
    EXPECT_EQ(files_.private_dirs(), std::vector<std::filesystem::path>{data_dir_ / "run"});
    for (const auto* name : {"GEOIP.metadb", "GEOSITE.dat", "ASN.mmdb"}) {
        EXPECT_EQ(read_text(data_dir_ / "run" / name), read_text(data_dir_ / name)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(data_dir_ / "run" / "config.yaml"));
    EXPECT_EQ(backend_->runtime_profile_path(), data_dir_ / "run" / "config.yaml");
    EXPECT_EQ(backend_->state(), ServiceState::Idle);
    EXPECT_TRUE(launcher_.starts().empty());
}

TEST_F(BackEndPreparation, PicksTwoDistinctPortsAndAFreshSecret) {
    auto first = prepare();
    ASSERT_TRUE(first);
    const ProfileSettings settings = (*first)->profile_settings();
    EXPECT_NE(settings.mixed_port, 0);
    EXPECT_NE(settings.controller_port, 0);
    EXPECT_NE(settings.mixed_port, settings.controller_port);
    ASSERT_EQ(settings.controller_secret.size(), 36u);
    EXPECT_TRUE(uuid::parse_uuid_text(settings.controller_secret));
    // In the text form of a UUID the version digit comes after 8 digits, a dash, 4 digits and a
    // dash, which is index 14; 4 marks a random UUID.
    EXPECT_EQ(settings.controller_secret[14], '4');
    // Ends the first back end before a second is prepared over the same data folder.
    first->reset();

    auto second = prepare();
    ASSERT_TRUE(second);
    EXPECT_NE((*second)->profile_settings().controller_secret, settings.controller_secret);
}

// The first answer, 30100, becomes the mixed port. The next two equal it and are discarded, and
// 30101 is taken for the controller, which makes four picks. The list holds exactly these four, so
// the picker must not be asked again.
TEST_F(BackEndPreparation, PicksTheControllerPortAgainWhileItEqualsTheMixedPort) {
    std::vector<std::uint16_t> answers = {30100, 30100, 30100, 30101};
    port_picker_ = [&]() -> std::expected<std::uint16_t, OsError> {
        const auto port = answers.front();
        answers.erase(answers.begin());
        return port;
    };
    auto prepared = prepare();
    ASSERT_TRUE(prepared);
    EXPECT_EQ((*prepared)->profile_settings().mixed_port, 30100);
    EXPECT_EQ((*prepared)->profile_settings().controller_port, 30101);
    EXPECT_EQ(ports_picked_, 4);
}

TEST_F(BackEndPreparation, AChangedPayloadByteFailsBeforeAnyPortIsChosen) {
    for (const auto* name : {"GEOSITE.dat", "mihomo.exe"}) {
        std::string bytes = read_text(data_dir_ / name);
        bytes[bytes.size() / 2] ^= 0x01;
        // Changes only the copy that the payload check reads; the file on disk keeps its bytes.
        payload_.put_file(data_dir_ / name, bytes);
        auto prepared = prepare();
        ASSERT_FALSE(prepared) << name;
        EXPECT_EQ(prepared.error().display(), "installed core payload failed verification");
        // Verification comes first, so a mismatch leaves no port chosen and no run folder behind.
        EXPECT_EQ(ports_picked_, 0);
        EXPECT_FALSE(std::filesystem::exists(data_dir_ / "run"));
        write_manifest();  // the next case starts from a matching payload again
        payload_.put_file(data_dir_ / name, read_text(data_dir_ / name));
    }
}

TEST_F(BackEndPreparation, StopsAtTheFirstStepThatFails) {
    struct Case {
        std::string name;
        std::optional<std::string> failing_copy;
        bool ports_fail;
        PrepareError::Kind kind;
    };
    const std::vector<Case> cases = {
        {"geodata", "GEOSITE.dat", false, PrepareError::Kind::Geodata},
        {"port", std::nullopt, true, PrepareError::Kind::Port},
    };
    for (const auto& c : cases) {
        // A fresh object forgets the copy failure of the case before, so the port case gets past
        // the geodata step and fails where it is meant to.
        files_ = DiskDataDirFiles();
        if (c.failing_copy) files_.fail_copies_named(*c.failing_copy);
        // With no picker set, the seam falls back to picking a real loopback port.
        port_picker_ = nullptr;
        if (c.ports_fail) {
            port_picker_ = [] {
                return std::expected<std::uint16_t, OsError>(std::unexpected(os_error_from_code(98, "bind")));
            };
        }
        auto prepared = prepare();
        ASSERT_FALSE(prepared) << c.name;
        EXPECT_EQ(prepared.error().kind, c.kind) << c.name;
    }
}

// The folder is not created a second time, so no private folder is recorded, yet a profile left
// inside it is still removed.
TEST_F(BackEndPreparation, UsesAnExistingRunFolderAsItIs) {
    std::filesystem::create_directories(data_dir_ / "run");
    std::ofstream(data_dir_ / "run" / "config.yaml") << "left: over\n";
    auto prepared = prepare();
    ASSERT_TRUE(prepared);
    EXPECT_TRUE(files_.private_dirs().empty());
    EXPECT_FALSE(std::filesystem::exists(data_dir_ / "run" / "config.yaml"));
}

// An unreadable journal does not fail preparation. The back end is still built, but in
// RecoveryRequired, so that a client can connect to it and ask for recovery while starts are
// refused.
TEST_F(BackEndPreparation, AJournalThatCannotBeClearedLeavesTheBackEndNeedingRecovery) {
    std::filesystem::create_directories(data_dir_ / "run");
    std::ofstream(data_dir_ / "run" / "tun-journal.json") << "{not a journal";
    auto prepared = prepare();
    ASSERT_TRUE(prepared);
    EXPECT_EQ((*prepared)->state(), ServiceState::RecoveryRequired);
    EXPECT_EQ((*prepared)->start_tun(kClientProfile).error(), ErrorCode::RecoveryRequired);
    EXPECT_TRUE(launcher_.starts().empty());
}

}  // namespace
}  // namespace corvent::helper::testing
