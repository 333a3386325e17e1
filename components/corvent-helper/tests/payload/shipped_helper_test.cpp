// The client's copy of the service: whether it is newer than the installed
// one, and the pinned check of its executable.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "bundle_documents.hpp"
#include "corvent/helper/shipped_helper.hpp"
#include "corvent/helper/testing/in_memory_payload_files.hpp"

namespace corvent::helper {
namespace {

using test::Json;
using test::TestSigner;
using testing::InMemoryPayloadFiles;

// Runs helper_update_available and check_shipped_helper against in-memory files, with descriptors
// signed by test signers. The first puts a shipped and an installed bundle.sig.json in two folders
// and reads the comparison of their serials from a yes-or-no answer. The second goes through a
// fixture that lays down an executable and a descriptor with its digest; a test then changes one
// thing and looks at the result and at the pins left on the executable. Both functions are given
// the path of the shipped executable and look for the descriptor in its folder.
const std::filesystem::path kResources = "/client/resources/helper";
const std::filesystem::path kHelperExe = kResources / "ferrydock.exe";
const std::filesystem::path kInstalled = "/programdata/quendara/helper";

// Sets only the fields these tests depend on: the brand a descriptor has to carry and the folder
// where the installed descriptor is looked for.
HelperIdentity identity() {
    HelperIdentity id;
    id.brand = std::string(test::kBrand);
    id.install_dir = kInstalled;
    return id;
}

TEST(HelperUpdateAvailable, ComparesTheShippedSerialWithTheInstalledOne) {
    // Only the keys of signer are passed as trusted, so a document from stranger is well formed
    // and still does not count.
    const TestSigner signer, stranger;
    const auto keys = signer.keys();
    auto valid = [&](std::uint64_t serial) { return std::optional(test::bundle_file(signer, test::descriptor(serial))); };
    // With serial 9 and nothing installed the answer would be true, so only the brand can turn it
    // to false.
    Json other_brand = test::descriptor(9);
    other_brand["brand"] = "elsewhere";
    struct Case {
        const char* name;
        std::optional<std::string> shipped;    // none: no file
        std::optional<std::string> installed;  // none: no file
        bool available;
    };
    // A shipped descriptor has to verify and its serial has to be greater than the installed one,
    // where a missing or unverifiable installed descriptor counts as 0. So 7 over 6 is an update
    // and 7 over 7 is not, shipped 0 over nothing is 0 against 0 and gives false, and shipped 3
    // wins over a stranger's 9.
    const Case cases[] = {
        {"nothing installed, shipped 7", valid(7), std::nullopt, true},
        {"installed 6, shipped 7", valid(6 + 1), valid(6), true},
        {"same serial", valid(7), valid(7), false},
        {"installed newer", valid(7), valid(8), false},
        {"nothing installed, shipped 0", valid(0), std::nullopt, false},
        {"installed one invalid counts as 0", valid(1), std::string("{}"), true},
        {"installed one from an unknown signer counts as 0", valid(3), test::bundle_file(stranger, test::descriptor(9)), true},
        {"nothing shipped", std::nullopt, valid(1), false},
        {"shipped one for another brand", test::bundle_file(signer, other_brand), std::nullopt, false},
        {"shipped one from an unknown signer", test::bundle_file(stranger, test::descriptor(9)), std::nullopt, false},
    };
    for (const Case& c : cases) {
        InMemoryPayloadFiles files;
        if (c.shipped) files.put_file(kResources / "bundle.sig.json", *c.shipped);
        if (c.installed) files.put_file(kInstalled / "bundle.sig.json", *c.installed);
        EXPECT_EQ(helper_update_available(files, kHelperExe, identity(), keys), c.available) << c.name;
    }
}

TEST(HelperUpdateAvailable, IsFalseForAnExecutableWithoutAFolder) {
    const TestSigner signer;
    InMemoryPayloadFiles files;
    // A descriptor where an empty folder would resolve to.
    files.put_file("bundle.sig.json", test::bundle_file(signer, test::descriptor(7)));
    // Nothing is installed and the descriptor is valid with serial 7, so joining the empty parent
    // path with the file name would give true.
    EXPECT_FALSE(helper_update_available(files, "ferrydock.exe", identity(), signer.keys()));
}

class ShippedHelperCheck : public ::testing::Test {
protected:
    static constexpr std::string_view kImage = "service image";
    TestSigner signer;
    // Initialised from signer, so it has to stay declared after it.
    std::vector<update::TrustedKey> keys = signer.keys();

    // The shipped executable with a descriptor that vouches for it.
    void put_shipped(InMemoryPayloadFiles& files) const {
        files.put_file(kHelperExe, std::string(kImage));
        files.put_file(kResources / "bundle.sig.json", test::bundle_file(signer, test::descriptor(7, kImage)));
    }
};

TEST_F(ShippedHelperCheck, HoldsTheCheckedFileAgainstReplacement) {
    InMemoryPayloadFiles files;
    put_shipped(files);
    auto checked = check_shipped_helper(files, kHelperExe, test::kBrand, keys);
    ASSERT_TRUE(checked) << checked.error().display();
    EXPECT_EQ(checked->descriptor.serial, 7u);
    // The one pin is the handle kept in the result. While it lives, the write, the removal and the
    // rename below have to fail, so the bytes that were checked stay the bytes at that path.
    EXPECT_EQ(files.pins(kHelperExe), 1);
    EXPECT_FALSE(files.write(kHelperExe, "another image"));
    EXPECT_FALSE(files.remove(kHelperExe));
    EXPECT_FALSE(files.rename(kHelperExe, kResources / "old.exe"));

    // Dropping the handle ends the hold. The write that now succeeds shows that the refusals above
    // came from the pin and not from the path.
    checked->file.reset();
    EXPECT_EQ(files.pins(kHelperExe), 0);
    EXPECT_TRUE(files.write(kHelperExe, "another image"));
}

TEST_F(ShippedHelperCheck, HashesTheFileThroughTheHandleItHolds) {
    InMemoryPayloadFiles files;
    put_shipped(files);
    // A second open of the path would see whatever is there by then; the
    // check must not need one.
    files.fail_plain_opens(kHelperExe, os_error_from_code(InMemoryPayloadFiles::kSharingViolation, "CreateFileW"));
    auto checked = check_shipped_helper(files, kHelperExe, test::kBrand, keys);
    EXPECT_TRUE(checked) << checked.error().display();
}

TEST_F(ShippedHelperCheck, RefusesAndReleasesAFileThatFailsItsCheck) {
    using Kind = PayloadError::Kind;
    // If a handle were dropped when arrange returns, the executable would no longer be open for
    // writing by the time the check runs.
    std::vector<std::shared_ptr<void>> writers;  // other programs' open handles, kept to the end
    struct Case {
        const char* name;
        std::function<void(InMemoryPayloadFiles&)> arrange;
        Kind kind;
    };
    // Each row spoils one part of a valid set. "service imagE" has the same 13 bytes in length as
    // the real image, so a size comparison could not tell them apart and only the digest does.
    const Case cases[] = {
        {"executable differs from its digest", [](InMemoryPayloadFiles& f) { f.put_file(kHelperExe, "service imagE"); },
         Kind::FileMismatch},
        {"executable missing", [](InMemoryPayloadFiles& f) { (void)f.remove(kHelperExe); }, Kind::FileUnreadable},
        {"executable a link",
         [](InMemoryPayloadFiles& f) {
             // The link leads to the right bytes, so the refusal is for being a link and not for
             // the content.
             f.put_file("/tmp/image", std::string(kImage));
             f.put_link(kHelperExe, "/tmp/image");
         },
         Kind::FileUnreadable},
        {"executable being written by another program",
         [&](InMemoryPayloadFiles& f) { writers.push_back(f.hold_for_writing(kHelperExe)); },
         Kind::FileUnreadable},
        {"executable unreadable",
         [](InMemoryPayloadFiles& f) { f.fail_reads(kHelperExe, 4, os_error_from_code(23, "ReadFile")); },
         Kind::FileUnreadable},
        {"descriptor missing", [](InMemoryPayloadFiles& f) { (void)f.remove(kResources / "bundle.sig.json"); },
         Kind::BundleUnreadable},
        {"descriptor for another executable",
         [&](InMemoryPayloadFiles& f) {
             // Properly signed, so the descriptor itself is accepted and the fault shows only when
             // the executable is compared with its digest.
             f.put_file(kResources / "bundle.sig.json", test::bundle_file(signer, test::descriptor(7, "older image")));
         },
         Kind::FileMismatch},
        {"descriptor from an unknown signer",
         [](InMemoryPayloadFiles& f) {
             // The digest fits the executable; the signer alone is wrong, and that has to surface
             // as an untrusted bundle.
             f.put_file(kResources / "bundle.sig.json", test::bundle_file(TestSigner(), test::descriptor(7, kImage)));
         },
         Kind::BundleUntrusted},
    };
    for (const Case& c : cases) {
        InMemoryPayloadFiles files;
        put_shipped(files);
        c.arrange(files);
        auto checked = check_shipped_helper(files, kHelperExe, test::kBrand, keys);
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error().kind, c.kind) << c.name << ": " << checked.error().display();
        // A refusal must leave no hold behind, or the bad file could not be replaced afterwards.
        EXPECT_EQ(files.pins(kHelperExe), 0) << c.name;
    }
}

}  // namespace
}  // namespace corvent::helper
