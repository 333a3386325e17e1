// The two-phase replacement of the service's files: what it leaves behind on
// success, that a failure at any step of any item gives every file its
// earlier version back, that links in the way are never followed, and the
// start-up repair of a replacement that was cut short.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "corvent/helper/file_commit.hpp"
#include "corvent/helper/payload_check.hpp"
#include "payload_sets.hpp"

namespace corvent::helper {
namespace file_commit_test_cases {
namespace {

using testing::InMemoryPayloadFiles;
using Step = InMemoryPayloadFiles::Step;
using Path = std::filesystem::path;

// Drives commit_files and repair_interrupted_commit on in-memory files and judges them by
// snapshots of the data folder. The commit tests start from put_versions, which gives each name an
// old and a staged new version, and make a chosen step fail to provoke the roll back. The repair
// test builds by hand the states a cut-short update can leave, then checks the reported names, the
// payload and the remaining files. File contents name their release, so a snapshot tells which
// version ended up where.
const Path kData = "/data";
const Path kStaged = "/staged";
// The order counts: items() hands the files over in this order, and the roll-back test relies on
// "ferrydock.exe" being last, after the other three have been swapped.
const std::vector<std::string> kNames = {"mihomo.exe", "GEOIP.metadb", "manifest.json", "ferrydock.exe"};

OsError step_error() { return os_error_from_code(5, "MoveFileExW"); }

// Every name in the data folder as "old <name>" and staged as "new <name>".
void put_versions(InMemoryPayloadFiles& files) {
    files.put_folder(kData);
    files.put_folder(kStaged);
    for (const auto& name : kNames) {
        files.put_file(kData / name, "old " + name);
        files.put_file(kStaged / name, "new " + name);
    }
}

// Pairs each staged path with the bare name it takes in the data folder.
std::vector<CommitItem> items() {
    std::vector<CommitItem> out;
    for (const auto& name : kNames) out.push_back({kStaged / name, name});
    return out;
}

TEST(CommitFiles, PutsEveryNewFileInPlaceAndKeepsTheEarlierOnesAsOld) {
    InMemoryPayloadFiles files;
    put_versions(files);
    // An .old file is already in the way. The expected map below wants "old mihomo.exe" under that
    // name, so the commit has to replace the stale copy rather than stop at it or keep it.
    files.put_file(kData / "mihomo.exe.old", "stale from an earlier update");
    ASSERT_TRUE(commit_files(files, kData, items()));
    std::map<Path, std::string> expected = {{kData, "<folder>"}};
    for (const auto& name : kNames) {
        expected[kData / name] = "new " + name;
        expected[kData / (name + ".old")] = "old " + name;
    }
    EXPECT_EQ(files.snapshot(kData), expected);
}

TEST(CommitFiles, AFailureAtAnyStepOfAnyItemLeavesEveryFileAsItWas) {
    struct Phase {
        const char* name;
        Step step;
        const char* suffix;  // of the path the step fails on
    };
    // The suffix picks the path the step fails on. For "manifest.json" the three phases fail at
    // copying to "manifest.json.new", at renaming "manifest.json" and at renaming
    // "manifest.json.new". With four names that makes twelve runs, each on fresh files.
    const Phase phases[] = {
        {"copying beside it", Step::CopyTo, ".new"},
        {"moving it aside", Step::RenameFrom, ""},
        {"moving the new file in", Step::RenameFrom, ".new"},
    };
    for (const Phase& phase : phases) {
        for (const auto& failing : kNames) {
            InMemoryPayloadFiles files;
            put_versions(files);
            // Holds the four old files and the folder, nothing else, so the equality below also
            // demands that no .new or .old file stays behind.
            const auto before = files.snapshot(kData);
            files.fail_step(phase.step, kData / (failing + phase.suffix), step_error());
            auto committed = commit_files(files, kData, items());
            ASSERT_FALSE(committed) << phase.name << " " << failing;
            EXPECT_EQ(committed.error().kind, PayloadError::Kind::CommitFailed);
            EXPECT_EQ(committed.error().name, failing) << phase.name;
            EXPECT_EQ(files.snapshot(kData), before) << phase.name << " " << failing;
        }
    }
}

TEST(CommitFiles, AnItemWithoutAnEarlierVersionKeepsItsNewFileOnRollBack) {
    InMemoryPayloadFiles files;
    put_versions(files);
    (void)files.remove(kData / "GEOIP.metadb");
    // The last item fails at its final step, when the three before it are already in place and
    // have to be undone.
    files.fail_step(Step::RenameFrom, kData / "ferrydock.exe.new", step_error());
    ASSERT_FALSE(commit_files(files, kData, items()));
    const auto after = files.snapshot(kData);
    // There is no old version to put back, so the new file stays; the other names return to their
    // old content.
    EXPECT_EQ(after.at(kData / "GEOIP.metadb"), "new GEOIP.metadb");
    EXPECT_EQ(after.at(kData / "mihomo.exe"), "old mihomo.exe");
    EXPECT_EQ(after.at(kData / "manifest.json"), "old manifest.json");
    EXPECT_EQ(after.at(kData / "ferrydock.exe"), "old ferrydock.exe");
    // Four files plus the entry for the folder itself make five.
    EXPECT_EQ(after.size(), kNames.size() + 1) << "no .new or .old file is left";
}

TEST(CommitFiles, MovesOrRemovesALinkInTheWayWithoutTouchingItsTarget) {
    struct Case {
        const char* name;
        Path link;
    };
    // These are the three paths the commit writes or renames for one item. Writing through a link
    // at any of them would overwrite "precious".
    const Case cases[] = {
        {"a link where the .new file goes", kData / "mihomo.exe.new"},
        {"a link as the current file", kData / "mihomo.exe"},
        {"a link where the .old file goes", kData / "mihomo.exe.old"},
    };
    for (const Case& c : cases) {
        InMemoryPayloadFiles files;
        put_versions(files);
        files.put_folder("/outside");
        files.put_file("/outside/precious", "precious");
        files.put_link(c.link, "/outside/precious");
        ASSERT_TRUE(commit_files(files, kData, items())) << c.name;
        EXPECT_EQ(files.snapshot("/outside").at("/outside/precious"), "precious") << c.name;
        EXPECT_EQ(files.snapshot(kData).at(kData / "mihomo.exe"), "new mihomo.exe") << c.name;
    }
}

// The data folder of a service whose update from release "old" to release
// "new" was cut short in some state.
struct Interrupted {
    const char* name;
    std::function<void(InMemoryPayloadFiles&)> arrange;
    bool payload_checks_out;                  // after the repair
    // Names whose .old file was put back, in the order the repair reports them; the vectors are
    // compared whole, so the order is checked as well.
    std::vector<std::string> restored;
    // Names whose .old file was dropped because the new payload is complete and stays.
    std::vector<std::string> discarded_old;
    std::string expected_core;                // "mihomo.exe" after the repair
    bool arrange_leaves_old_image = false;    // "ferrydock.exe.old", which the repair never touches
};

TEST(RepairInterruptedCommit, GivesAPayloadCutShortItsEarlierVersionBack) {
    const test::PayloadSet was("old"), next("new");
    // Leaves one file as a finished swap would: the earlier release under .old, the next one under
    // the name itself. A negative index stands for the manifest, which is not among the payload
    // files. So swapped(f, 1, "GEOIP.metadb") puts was.files[1] in "GEOIP.metadb.old" and
    // next.files[1] in "GEOIP.metadb".
    auto swapped = [&](InMemoryPayloadFiles& f, int index, const std::string& name) {
        f.put_file(kData / (name + ".old"), index < 0 ? was.manifest() : was.files[index]);
        f.put_file(kData / name, index < 0 ? next.manifest() : next.files[index]);
    };
    // What decides is whether the payload matches the manifest now in place. If it does not, the
    // .old files go back; if it does, they are discarded and the payload stays.
    const Interrupted cases[] = {
        {"nothing left over", [](InMemoryPayloadFiles&) {}, true, {}, {}, was.files[0]},
        {"only .new files left from staging",
         [&](InMemoryPayloadFiles& f) {
             f.put_file(kData / "mihomo.exe.new", next.files[0]);
             f.put_file(kData / "ferrydock.exe.new", "new image");
             f.put_file(kData / "bundle.sig.json.new", "new bundle");
         },
         true, {}, {}, was.files[0]},
        {"two payload files swapped, the manifest not",
         [&](InMemoryPayloadFiles& f) {
             // The manifest is still that of release "old", so the two new files do not match it
             // and both go back.
             swapped(f, 0, "mihomo.exe");
             swapped(f, 1, "GEOIP.metadb");
             f.put_file(kData / "GEOSITE.dat.new", next.files[2]);
         },
         true, {"mihomo.exe", "GEOIP.metadb"}, {}, was.files[0]},
        {"cut between moving a file aside and the new one in",
         [&](InMemoryPayloadFiles& f) {
             // "GEOIP.metadb" itself is absent in this state: it has become the .old file while
             // its successor waits as .new. The repair has to restore a name that has no file
             // under it.
             swapped(f, 0, "mihomo.exe");
             (void)f.rename(kData / "GEOIP.metadb", kData / "GEOIP.metadb.old");
             f.put_file(kData / "GEOIP.metadb.new", next.files[1]);
         },
         true, {"mihomo.exe", "GEOIP.metadb"}, {}, was.files[0]},
        {"payload and manifest swapped, the service image not",
         [&](InMemoryPayloadFiles& f) {
             // With the manifest swapped as well, the new payload is consistent, so it is kept
             // even though the service image is still the earlier one.
             for (int i = 0; i < 4; ++i) swapped(f, i, std::string(kPayloadFiles[i]));
             swapped(f, -1, "manifest.json");
             f.put_file(kData / "ferrydock.exe.new", "new image");
         },
         true, {}, {"mihomo.exe", "GEOIP.metadb", "GEOSITE.dat", "ASN.mmdb", "manifest.json"}, next.files[0]},
        {"a completed update with a damaged payload keeps the new image",
         [&](InMemoryPayloadFiles& f) {
             // The damaged "ASN.mmdb" has no .old file to return to, so nothing is restored and
             // the payload still fails its check. The old image must not be put back on that
             // account.
             f.put_file(kData / "ferrydock.exe.old", "old image");
             f.put_file(kData / "ASN.mmdb", "damaged");
         },
         false, {}, {}, was.files[0], true},
    };
    for (const Interrupted& c : cases) {
        InMemoryPayloadFiles files;
        was.put(files, kData);
        files.put_file(kData / "ferrydock.exe", "current image");
        c.arrange(files);
        const CommitRepair repair = repair_interrupted_commit(files, kData);
        EXPECT_EQ(repair.restored, c.restored) << c.name;
        EXPECT_EQ(repair.discarded_old, c.discarded_old) << c.name;
        // Checks the files themselves after the repair, independently of what the repair reported.
        EXPECT_EQ(verify_installed_payload(files, kData).has_value(), c.payload_checks_out) << c.name;
        const auto after = files.snapshot(kData);
        EXPECT_EQ(after.at(kData / "mihomo.exe"), c.expected_core) << c.name;
        EXPECT_EQ(after.at(kData / "ferrydock.exe"), "current image") << c.name;
        // Takes the names from committed_files() rather than kNames, so that the check follows the
        // list the program itself uses.
        for (const auto name : committed_files()) {
            EXPECT_FALSE(after.contains(kData / (std::string(name) + ".new"))) << c.name << " " << name;
        }
        EXPECT_EQ(after.contains(kData / "ferrydock.exe.old"), c.arrange_leaves_old_image) << c.name;
    }
}

}  // namespace
}  // namespace file_commit_test_cases
}  // namespace corvent::helper
