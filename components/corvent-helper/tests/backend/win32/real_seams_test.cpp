// The back end prepared over the machine's own seams: files, payload reads,
// network, processes and the launcher, with the stand-in core. No TUN adapter
// ever appears here, so a start runs up to the adapter wait (kept short) and
// ends not ready.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>

#include "../backend_fixture.hpp"
#include "corvent/base/file_tree.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/helper/core_backend.hpp"
#include "corvent/helper/payload_files.hpp"
#include "corvent/helper/payload_manifest.hpp"
#include "corvent/helper/payload_check.hpp"

namespace corvent::helper::testing {
namespace {

// Each test gets a fresh folder that serves as the install folder: the payload files, a manifest
// with their digests, and whatever the back end creates below it. SetUp must finish before
// prepare() runs, since the manifest describes files already copied.
class BackEndOnTheMachine : public ::testing::Test {
protected:
    void SetUp() override {
        data_dir_ = fresh_folder("helper-machine");
        for (const auto name : kPayloadFiles) {
            std::filesystem::copy_file(std::filesystem::path(CORVENT_HELPER_CORE_FIXTURE) / name, data_dir_ / name);
        }
        // The digests are taken from the copies just made, so the manifest agrees with the folder
        // whatever the fixture files contain. Entry 0 of kPayloadFiles becomes the executable and
        // carries no name; the entries from 1 on become named geodata objects, with a comma before
        // each except the first.
        std::string manifest = R"({"executable":{"sha256":")" + digest(kPayloadFiles[0]) + R"("},"geodata":[)";
        for (std::size_t i = 1; i < kPayloadFiles.size(); ++i) {
            if (i > 1) manifest += ",";
            manifest += R"({"name":")" + std::string(kPayloadFiles[i]) + R"(","sha256":")" + digest(kPayloadFiles[i]) + R"("})";
        }
        // The stream is a temporary, destroyed at the end of the statement, so the file is flushed
        // and closed before a test has it read.
        std::ofstream(data_dir_ / "manifest.json", std::ios::binary) << manifest + "]}";
    }
    void TearDown() override { (void)corvent::files::remove_tree(data_dir_); }

    std::string digest(std::string_view name) {
        // Hashes through the same payload seam that prepare() hands to the back end.
        return *file_sha256(system_payload_files(), data_dir_ / std::string(name));
    }

    std::expected<std::unique_ptr<CoreBackend>, PrepareError> prepare() {
        HelperIdentity identity;
        identity.brand = "quendara";
        identity.install_dir = data_dir_;
        const BackendSeams seams{system_data_dir_files(),
                                 system_payload_files(),
                                 tun::windows_tun_system(),
                                 mihomo::system_process_launcher(),
                                 pick_loopback_port,
                                 [](const SelfUpdateTarget&) -> std::expected<std::uint64_t, SelfUpdateFailure> {
                                     // Self update is stubbed to refuse, so a test run can't
                                     // replace a program on the machine.
                                     return std::unexpected(SelfUpdateFailure::Refused);
                                 },
                                 updated_,
                                 BackendTimings{std::chrono::milliseconds(10000), std::chrono::milliseconds(500),
                                                std::chrono::milliseconds(500), std::chrono::milliseconds(5000)}};
        return CoreBackend::prepare(identity, "C:\\client\\tolvane.exe", seams);
    }

    std::filesystem::path data_dir_;
    std::atomic<bool> updated_{false};
};

// Whether the folder's access list holds exactly two entries that allow
// everything to this folder, its subfolders and files, the first for
// LocalSystem. (Wine keeps neither the descriptor's "protected" flag nor the
// Administrators group: it reports its own user in the second entry, so
// neither is looked at.)
bool is_private_folder(const std::filesystem::path& folder) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    // The list lies inside the descriptor's memory block, so this owner has to live until the last
    // entry has been looked at.
    const win32::UniqueResource<win32::LocalMemoryTraits> owned(descriptor);
    // A null list means unrestricted access on Windows, the opposite of private, and it has to be
    // ruled out before AceCount is read.
    if (dacl == nullptr || dacl->AceCount != 2) return false;
    for (DWORD i = 0; i < 2; ++i) {
        void* entry = nullptr;
        if (!::GetAce(dacl, i, &entry)) return false;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        // The header is common to all entry kinds, but Mask and SidStart are read as an allowing
        // entry's fields, so the type is settled first.
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
        // The comparison is exact: an entry inherited from the parent folder also carries
        // INHERITED_ACE and fails here, so the rights must have been set on the folder itself.
        if (allowed->Header.AceFlags != (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) return false;
        if (allowed->Mask != FILE_ALL_ACCESS) return false;
    }
    void* first = nullptr;
    ::GetAce(dacl, 0, &first);
    BYTE system[SECURITY_MAX_SID_SIZE];
    // Holds the buffer's capacity on the way in; the call replaces it with the length of the SID.
    DWORD size = sizeof(system);
    if (!::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size)) return false;
    // The SID is stored inline in the entry, beginning at SidStart, so the address of that field
    // is the address of the SID.
    return ::EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(first)->SidStart, system) != 0;
}

TEST_F(BackEndOnTheMachine, PreparesAPrivateRunFolderAndEndsATunStartNotReady) {
    auto prepared = prepare();
    ASSERT_TRUE(prepared) << prepared.error().display();
    auto& backend = **prepared;
    EXPECT_TRUE(is_private_folder(data_dir_ / "run"));
    // Guards the check itself: if is_private_folder accepted any folder, the line above would
    // prove nothing.
    EXPECT_FALSE(is_private_folder(data_dir_));  // an ordinary folder
    EXPECT_EQ(backend.state(), ServiceState::Idle);

    const auto started = std::chrono::steady_clock::now();
    const auto answer = backend.start_tun(kClientProfile);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), ErrorCode::NotReady);
    // An upper bound on the whole failed start, well above the half-second timings but low enough
    // to catch a start that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(backend.state(), ServiceState::Idle);
    // A failed start has to clear up after itself: neither the configuration nor the journal may
    // stay in the run folder, and the state is Idle again.
    EXPECT_FALSE(std::filesystem::exists(data_dir_ / "run" / "config.yaml"));
    EXPECT_FALSE(std::filesystem::exists(data_dir_ / "run" / "tun-journal.json"));
    const std::string log = read_text(data_dir_ / "run" / "helper.log");
    EXPECT_NE(log.find(" start_tun failed after "), std::string::npos) << log;
    // The log may tell that the start failed and how long it took, but neither the controller
    // secret nor the node password from the profile.
    EXPECT_EQ(log.find(backend.profile_settings().controller_secret), std::string::npos) << log;
    EXPECT_EQ(log.find(kNodePassword), std::string::npos) << log;
}

}  // namespace
}  // namespace corvent::helper::testing
