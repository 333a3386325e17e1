// Copies within limits that never follow a link, removal of folders that
// never descends into one, and installation's copy of the core payload.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "corvent/helper/payload_copy.hpp"
#include "payload_sets.hpp"

namespace corvent::helper {
namespace {

using testing::InMemoryPayloadFiles;
using Path = std::filesystem::path;

// Drives copy_file_limited, remove_tree and copy_payload over in-memory files, where links and
// failing steps can be set up at will. Each test arranges the folders, makes its call and then
// compares snapshots, so what is left behind counts as much as the returned value. Where links are
// tried on the first two functions, a file under /outside serves as the witness: its bytes must be
// the same afterwards.
const Path kSource = "/from/file";
const Path kDestination = "/to/file";
// Small enough to try both sides of the boundary: 10 bytes must pass and 11 must be refused.
constexpr std::uint64_t kLimit = 10;

TEST(CopyFileLimited, CopiesRegularFilesUpToTheLimitAndRefusesTheRest) {
    struct Case {
        const char* name;
        // Runs once the shared folders and /outside/precious exist, so a case adds only what sets
        // it apart.
        std::function<void(InMemoryPayloadFiles&)> arrange;
        std::optional<CopyError::Kind> failure;
        std::optional<std::string> copied;  // the destination afterwards; none: nothing there
    };
    const std::string at_limit(kLimit, 'a');
    // The failing cases differ in what they leave behind. An 11-byte source is refused only after
    // its eleventh byte was written, and the failing read stops after two bytes of "bytes",
    // leaving "by". A folder, a link or a missing source is turned down before the destination
    // exists.
    const Case cases[] = {
        {"a file of exactly the limit", [&](auto& f) { f.put_file(kSource, at_limit); }, std::nullopt, at_limit},
        {"an empty file", [](auto& f) { f.put_file(kSource, ""); }, std::nullopt, ""},
        {"replacing a file there", [&](auto& f) { f.put_file(kSource, at_limit); f.put_file(kDestination, "before"); },
         std::nullopt, at_limit},
        {"replacing a link there, not its target",
         [&](auto& f) { f.put_file(kSource, at_limit); f.put_link(kDestination, "/outside/precious"); }, std::nullopt,
         at_limit},
        {"one byte over the limit", [&](auto& f) { f.put_file(kSource, at_limit + "b"); }, CopyError::Kind::Refused,
         at_limit + "b"},
        {"a folder", [](auto& f) { f.put_folder(kSource); }, CopyError::Kind::Refused, std::nullopt},
        {"a link to a good file", [](auto& f) { f.put_link(kSource, "/outside/precious"); }, CopyError::Kind::Refused,
         std::nullopt},
        {"nothing there", [](auto&) {}, CopyError::Kind::Missing, std::nullopt},
        {"a read that fails",
         [](auto& f) { f.put_file(kSource, "bytes"); f.fail_reads(kSource, 2, os_error_from_code(23, "ReadFile")); },
         CopyError::Kind::Io, "by"},
    };
    for (const Case& c : cases) {
        InMemoryPayloadFiles files;
        files.put_folder("/from");
        files.put_folder("/to");
        files.put_folder("/outside");
        files.put_file("/outside/precious", "precious");
        c.arrange(files);
        // Replaces whatever file or link is at the destination, unlike the seam's own
        // copy_limited, which the contract test expects to fail there.
        auto copied = copy_file_limited(files, kSource, kDestination, kLimit);
        EXPECT_EQ(copied.has_value(), !c.failure) << c.name;
        if (!copied && c.failure) {
            EXPECT_EQ(copied.error().kind, *c.failure) << c.name;
            // The flag must agree with the snapshot below, since a caller learns from it whether a
            // partial copy is left to clear away.
            EXPECT_EQ(copied.error().destination_created, c.copied.has_value()) << c.name;
        }
        const auto after = files.snapshot("/to");
        EXPECT_EQ(after.contains(kDestination), c.copied.has_value()) << c.name;
        if (c.copied && after.contains(kDestination)) {
            EXPECT_EQ(after.at(kDestination), *c.copied) << c.name;
        }
        // Checked in every case, though it matters most when a link stands at the destination:
        // writing through it would change these bytes.
        EXPECT_EQ(files.snapshot("/outside").at("/outside/precious"), "precious") << c.name;
    }
}

TEST(RemoveTree, RemovesLinksThemselvesAndNeverWhatTheyPointTo) {
    InMemoryPayloadFiles files;
    files.put_folder("/outside");
    files.put_file("/outside/precious", "precious");
    files.put_folder("/staging");
    files.put_folder("/staging/inner");
    files.put_file("/staging/inner/file", "bytes");
    files.put_file("/staging/file", "bytes");
    // One link leads to a folder from the top level and one to a file from a level deeper.
    // Treating the first as a plain folder would empty /outside.
    files.put_link("/staging/junction", "/outside");
    files.put_link("/staging/inner/symlink", "/outside/precious");
    ASSERT_TRUE(remove_tree(files, "/staging"));
    EXPECT_EQ(files.entry_kind("/staging"), EntryKind::Missing);
    EXPECT_EQ(files.snapshot("/outside"), (std::map<Path, std::string>{{"/outside", "<folder>"},
                                                                       {"/outside/precious", "precious"}}));
    EXPECT_TRUE(remove_tree(files, "/staging")) << "nothing there is success";
}

TEST(RemoveTree, GoesOnPastAFailureAndReportsIt) {
    InMemoryPayloadFiles files;
    files.put_folder("/staging");
    files.put_file("/staging/a", "a");
    files.put_file("/staging/b", "b");
    // Only the removal of "a" fails. "b" must still go, and /staging has to stay because "a" is
    // still inside.
    files.fail_step(InMemoryPayloadFiles::Step::Remove, "/staging/a", os_error_from_code(5, "SetFileInformationByHandle"));
    auto removed = remove_tree(files, "/staging");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().call, "SetFileInformationByHandle");
    EXPECT_EQ(files.snapshot("/staging"), (std::map<Path, std::string>{{"/staging", "<folder>"}, {"/staging/a", "a"}}));
}

TEST(CopyPayload, CopiesACheckedPayloadAndRefusesAnyOther) {
    const test::PayloadSet payload("shipped");
    const Path core = "/client/resources/mihomo", data = "/data";
    struct Case {
        const char* name;
        std::function<void(InMemoryPayloadFiles&)> arrange;
        std::optional<PayloadError::Kind> failure;
        // True where the payload must be rejected before anything is written. It stays false for a
        // failed copy, since files copied earlier may already be in place.
        bool data_untouched;
    };
    const Case cases[] = {
        {"a payload that matches its manifest", [](auto&) {}, std::nullopt, false},
        {"over an older payload", [&](auto& f) { test::PayloadSet("older").put(f, data); }, std::nullopt, false},
        {"a file that differs from the manifest", [&](auto& f) { f.put_file(core / "GEOSITE.dat", "other"); },
         PayloadError::Kind::FileMismatch, true},
        {"a file missing", [&](auto& f) { (void)f.remove(core / "ASN.mmdb"); }, PayloadError::Kind::FileMissing, true},
        {"a payload file behind a link",
         [&](auto& f) {
             // The target holds the very bytes the manifest lists for mihomo.exe, so the link
             // alone is the ground for refusal.
             f.put_file("/elsewhere/core", payload.files[0]);
             f.put_link(core / "mihomo.exe", "/elsewhere/core");
         },
         PayloadError::Kind::FileRefused, true},
        {"a copy that fails",
         [&](auto& f) { f.fail_step(InMemoryPayloadFiles::Step::CopyTo, data / "GEOIP.metadb", os_error_from_code(112, "WriteFile")); },
         PayloadError::Kind::CopyFailed, false},
    };
    for (const Case& c : cases) {
        InMemoryPayloadFiles files;
        payload.put(files, core);
        files.put_folder(data);
        c.arrange(files);
        // Taken after arrange, so the comparison covers only what copy_payload does.
        const auto before = files.snapshot(data);
        auto copied = copy_payload(files, core, data);
        EXPECT_EQ(copied.has_value(), !c.failure) << c.name;
        if (!copied && c.failure) {
            EXPECT_EQ(copied.error().kind, *c.failure) << c.name << ": " << copied.error().display();
        }
        if (c.data_untouched) {
            EXPECT_EQ(files.snapshot(data), before) << c.name;
        }
        // Over the older payload this also proves replacement: the two manifests hold different
        // hashes because the tag is part of every file's content.
        if (copied) {
            EXPECT_EQ(files.snapshot(data).at(data / "manifest.json"), payload.manifest()) << c.name;
        }
    }
}

}  // namespace
}  // namespace corvent::helper
