// The self-update from the client's installation: which bundles are taken,
// which are refused and with which code, and that a refused or failed update
// leaves the service's data folder byte for byte as it was.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "corvent/helper/bundle_update.hpp"
#include "corvent/helper/payload_copy.hpp"
#include "payload_sets.hpp"

namespace corvent::helper {
namespace bundle_update_test_cases {
namespace {

using testing::InMemoryPayloadFiles;
using Step = InMemoryPayloadFiles::Step;
using Kind = UpdateError::Kind;
using Path = std::filesystem::path;
using test::Json;

// Runs apply_bundle_update against an in-memory file system and compares the whole data folder
// afterwards with what it should hold. The fixture installs release 7 in the data folder and lays
// an offer under the client's resources; a test then alters the files, calls `apply` and looks at
// the returned serial or UpdateError and at a snapshot. The fixture's signer supplies the one
// trusted key. `put` has to run before a test's own changes, since it writes the files those
// changes replace or remove.
const Path kClientExe = "/client/app.exe";
const Path kHelperSource = "/client/resources/helper";
const Path kCoreSource = "/client/resources/mihomo";
const Path kData = "/data";

class BundleUpdate : public ::testing::Test {
protected:
    // Must stay declared before `keys`: members are initialised in declaration order, and `keys`
    // asks this signer for its public key.
    test::TestSigner signer;
    std::vector<update::TrustedKey> keys = signer.keys();
    // Serial 7 is what the offers are measured against: 8 is newer, 7 is a replay and 6 is older.
    test::Release installed{7, "installed"};

    // The installed release in the data folder and `offered` in the client's resources.
    void put(InMemoryPayloadFiles& files, const test::Release& offered) const {
        files.put_folder("/client");
        installed.payload.put(files, kData);
        files.put_file(kData / "ferrydock.exe", installed.image);
        files.put_file(kData / "bundle.sig.json", installed.bundle(signer));
        files.put_file(kData / "helper.json", "{}");
        put_offer(files, offered, offered.bundle(signer));
    }
    // Writes to the client's resources and leaves the data folder alone, so a case can lay a
    // second offer over the first while the installed release stays. The bundle is passed apart
    // from the release so that the two can disagree.
    static void put_offer(InMemoryPayloadFiles& files, const test::Release& offered, const std::string& bundle) {
        files.put_folder("/client/resources");
        offered.payload.put(files, kCoreSource);
        files.put_folder(kHelperSource);
        files.put_file(kHelperSource / "ferrydock.exe", offered.image);
        files.put_file(kHelperSource / "bundle.sig.json", bundle);
    }
    // The source folders are not passed in; they follow from the client's path, so kHelperSource
    // and kCoreSource have to agree with kClientExe.
    std::expected<std::uint64_t, UpdateError> apply(InMemoryPayloadFiles& files) const {
        return apply_bundle_update(files, kData, kClientExe, test::kBrand, keys);
    }
};

TEST_F(BundleUpdate, TakesANewerBundleAndLeavesOnlyTheRunningImageAside) {
    const test::Release offered{8, "offered"};
    InMemoryPayloadFiles files;
    put(files, offered);
    // Read back from the offered file instead of signed again: ECDSA signing uses a fresh random
    // value by default, so a second signature over the same payload would be a different text.
    const std::string offered_bundle = files.snapshot(kHelperSource).at(kHelperSource / "bundle.sig.json");
    auto serial = apply(files);
    ASSERT_TRUE(serial) << serial.error().display();
    EXPECT_EQ(*serial, 8u);
    // The full content of the folder, compared as one map, so a leftover staging folder, a .new
    // file or the .old copy of a payload file would fail the test too. "helper.json" belongs to no
    // release and has to survive.
    std::map<Path, std::string> expected = {
        {kData, "<folder>"},
        {kData / "manifest.json", offered.payload.manifest()},
        {kData / "ferrydock.exe", offered.image},
        {kData / "ferrydock.exe.old", installed.image},
        {kData / "bundle.sig.json", offered_bundle},
        {kData / "helper.json", "{}"},
    };
    // `files` runs parallel to kPayloadFiles: index i gives both the name and its content.
    for (std::size_t i = 0; i < kPayloadFiles.size(); ++i) {
        expected[kData / std::string(kPayloadFiles[i])] = offered.payload.files[i];
    }
    EXPECT_EQ(files.snapshot(kData), expected);
    // Reads the serial back from the data folder, which shows that the bundle now in place
    // verifies with the same brand and keys.
    EXPECT_EQ(installed_bundle_serial(files, kData, test::kBrand, keys), 8u);
}

TEST_F(BundleUpdate, TakesTheFirstBundleWhenNoneIsInstalledOrTheInstalledOneIsInvalid) {
    const test::Release offered{1, "offered"};
    // The null entry leaves the folder without a bundle, "{}" puts in one without payload or
    // signature. Serial 1 is below the fixture's 7, so it passes just because no valid installed
    // bundle is left to compare with. The cast gives both list entries one type, which the loop's
    // initializer list needs.
    for (const char* installed_bundle : {static_cast<const char*>(nullptr), "{}"}) {
        InMemoryPayloadFiles files;
        put(files, offered);
        (void)files.remove(kData / "bundle.sig.json");
        if (installed_bundle) files.put_file(kData / "bundle.sig.json", installed_bundle);
        auto serial = apply(files);
        ASSERT_TRUE(serial) << serial.error().display();
        EXPECT_EQ(*serial, 1u);
    }
}

TEST_F(BundleUpdate, StagesInAFolderOnlySystemAndAdministratorsCanUse) {
    InMemoryPayloadFiles files;
    put(files, test::Release{8, "offered"});
    ASSERT_TRUE(apply(files));
    // A protected access list that takes nothing over from the parent folder and grants full
    // access to Local System (SY) and the built-in Administrators (BA), inherited by files and
    // folders inside. It can still be asked for after the update has removed the folder, as the
    // next line expects.
    EXPECT_EQ(files.folder_sddl(kData / "staging"), "D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)");
    EXPECT_EQ(files.entry_kind(kData / "staging"), EntryKind::Missing);
}

TEST_F(BundleUpdate, RefusesOrFailsWithoutChangingTheDataFolder) {
    const test::Release next{8, "offered"};
    const test::TestSigner stranger;
    // Captures the release and the bundle by value, because the returned function runs in the loop
    // below, after the temporaries passed here are gone.
    auto offer = [](const test::Release& release, std::string bundle) {
        return [release, bundle](InMemoryPayloadFiles& f) { put_offer(f, release, bundle); };
    };
    test::Release wrong_image = next;
    wrong_image.image = "another image";
    // Differs from the test brand in the case of one letter and keeps both digests right, so it
    // pins an exact comparison of the brand.
    Json other_brand = test::descriptor(8, next.image, next.payload.manifest());
    other_brand["brand"] = "Quendara";
    const std::string too_large(kServiceExecutableMaxBytes + 1, 'x');
    struct Case {
        const char* name;
        std::function<void(InMemoryPayloadFiles&)> arrange;
        Kind kind;
        ErrorCode code;
    };
    // Faults in what is offered map to UpdateRejected, whatever their kind; failures of the file
    // system (Io) map to Internal. The two swap cases fail late, at the service image and at the
    // bundle, so they also exercise the way back from a half-finished swap.
    const Case cases[] = {
        {"the installed serial again", offer(test::Release{7, "replay"}, test::Release{7, "replay"}.bundle(signer)),
         Kind::Stale, ErrorCode::UpdateRejected},
        {"an older serial", offer(test::Release{6, "older"}, test::Release{6, "older"}.bundle(signer)), Kind::Stale,
         ErrorCode::UpdateRejected},
        {"signed by an unknown key", offer(next, next.bundle(stranger)), Kind::Rejected, ErrorCode::UpdateRejected},
        {"for another brand", offer(next, test::bundle_file(signer, other_brand)), Kind::Rejected,
         ErrorCode::UpdateRejected},
        {"an image the descriptor does not vouch for", offer(wrong_image, next.bundle(signer)), Kind::Mismatch,
         ErrorCode::UpdateRejected},
        {"a manifest the descriptor does not vouch for",
         [&](auto& f) { f.put_file(kCoreSource / "manifest.json", next.payload.manifest() + " "); }, Kind::Mismatch,
         ErrorCode::UpdateRejected},
        {"a payload file that differs from the manifest",
         [&](auto& f) { f.put_file(kCoreSource / "ASN.mmdb", "tampered"); }, Kind::Mismatch, ErrorCode::UpdateRejected},
        {"a payload file that is a link",
         [&](auto& f) {
             // The target holds the right bytes, so a digest check alone would pass; the refusal
             // has to come from the link itself.
             f.put_file("/elsewhere/core", next.payload.files[0]);
             f.put_link(kCoreSource / "mihomo.exe", "/elsewhere/core");
         },
         Kind::Rejected, ErrorCode::UpdateRejected},
        {"a payload file that is a folder", [&](auto& f) { (void)f.remove(kCoreSource / "GEOIP.metadb"); f.put_folder(kCoreSource / "GEOIP.metadb"); },
         Kind::Rejected, ErrorCode::UpdateRejected},
        {"an image one byte over its limit", [&](auto& f) { f.put_file(kHelperSource / "ferrydock.exe", too_large); },
         Kind::Rejected, ErrorCode::UpdateRejected},
        {"no core resources", [&](auto& f) { (void)remove_tree(f, kCoreSource); }, Kind::Missing,
         ErrorCode::UpdateRejected},
        {"no bundle beside the image", [&](auto& f) { (void)f.remove(kHelperSource / "bundle.sig.json"); },
         Kind::Missing, ErrorCode::UpdateRejected},
        {"the staging folder cannot be made",
         [](auto& f) { f.fail_step(Step::CreateFolder, kData / "staging", os_error_from_code(5, "CreateDirectoryW")); },
         Kind::Io, ErrorCode::Internal},
        {"a source that cannot be read",
         [](auto& f) { f.fail_reads(kCoreSource / "GEOSITE.dat", 3, os_error_from_code(23, "ReadFile")); }, Kind::Io,
         ErrorCode::Internal},
        {"the swap fails at the service image",
         [](auto& f) { f.fail_step(Step::RenameFrom, kData / "ferrydock.exe.new", os_error_from_code(32, "MoveFileExW")); },
         Kind::Io, ErrorCode::Internal},
        {"the swap fails at the bundle",
         [](auto& f) { f.fail_step(Step::RenameFrom, kData / "bundle.sig.json", os_error_from_code(32, "MoveFileExW")); },
         Kind::Io, ErrorCode::Internal},
    };
    for (const Case& c : cases) {
        InMemoryPayloadFiles files;
        put(files, next);
        // Runs on top of a valid offer of serial 8, which would be taken if the case changed
        // nothing.
        c.arrange(files);
        // Taken after the arrangement and before the update, so the comparison below covers the
        // update alone, including .new, .old and staging leftovers.
        const auto before = files.snapshot(kData);
        auto serial = apply(files);
        ASSERT_FALSE(serial) << c.name;
        EXPECT_EQ(serial.error().kind, c.kind) << c.name << ": " << serial.error().display();
        EXPECT_EQ(update_error_code(serial.error()), c.code) << c.name;
        EXPECT_EQ(files.snapshot(kData), before) << c.name;
    }
}

TEST_F(BundleUpdate, ClearsAnEarlierStagingFolderWithoutFollowingItsLinks) {
    InMemoryPayloadFiles files;
    put(files, test::Release{8, "offered"});
    files.put_folder("/outside");
    files.put_file("/outside/precious", "precious");
    files.put_folder(kData / "staging");
    // Two ways to reach outside: clearing the folder could descend through the junction and delete
    // "precious", and staging the new core could write through the file link. Either would show in
    // the snapshot of "/outside".
    files.put_link(kData / "staging" / "junction", "/outside");
    files.put_link(kData / "staging" / "mihomo.exe", "/outside/precious");
    ASSERT_TRUE(apply(files));
    EXPECT_EQ(files.snapshot("/outside").at("/outside/precious"), "precious");
    EXPECT_EQ(files.entry_kind(kData / "staging"), EntryKind::Missing);
}

TEST(UpdateSourceDirs, AreTheResourceFoldersBesideTheClient) {
    auto sources = update_source_dirs("/apps/client/app.exe");
    ASSERT_TRUE(sources);
    EXPECT_EQ(sources->helper_dir, Path("/apps/client/resources/helper"));
    EXPECT_EQ(sources->core_dir, Path("/apps/client/resources/mihomo"));
    // A bare file name has no parent folder, so there is no place to look for the resources.
    auto none = update_source_dirs("app.exe");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, Kind::Missing);
}

}  // namespace
}  // namespace bundle_update_test_cases
}  // namespace corvent::helper
