// One contract for the guard's file seam, run against the machine's files in
// a scratch folder and against the in-memory double; and the recursive copy
// over both.
#include <gtest/gtest.h>

#include "corvent/base/file_tree.hpp"
#include "corvent/base/uuid.hpp"
#include "corvent/update_guard/copy_tree.hpp"
#include "corvent/update_guard/guard_files.hpp"
#include "corvent/update_guard/testing/in_memory_guard_files.hpp"

namespace corvent::update_guard::guard_files_contract_test {
namespace {

namespace fs = std::filesystem;

// The pointer is borrowed: the memory double belongs to the SubjectSet, so a Subject must not
// outlive the set it came from.
struct Subject {
    const char* name;
    GuardFiles* files;
    fs::path root;
};

// Owns the scratch folder and the double for one test. Copying is deleted because the destructor
// removes the folder, and a copy would take it away from under the other object.
class SubjectSet {
public:
    // The random id keeps parallel runs out of each other's folder. "/mem" is put into the double
    // so that both roots exist before the first test step.
    SubjectSet() : scratch_(fs::temp_directory_path() / ("guard-files-" + uuid::new_v4())) {
        fs::create_directories(scratch_);
        memory_.put_folder("/mem");
    }
    ~SubjectSet() { files::remove_tree(scratch_); }
    SubjectSet(const SubjectSet&) = delete;
    SubjectSet& operator=(const SubjectSet&) = delete;

    std::vector<Subject> all() { return {{"system", &system_guard_files(), scratch_}, {"memory", &memory_, "/mem"}}; }

private:
    fs::path scratch_;
    testing::InMemoryGuardFiles memory_;
};

TEST(GuardFilesContract, WritesReadsListsCopiesAndRemoves) {
    SubjectSet set;
    for (const auto& s : set.all()) {
        SCOPED_TRACE(s.name);
        GuardFiles& f = *s.files;
        const fs::path a = s.root / "a";
        ASSERT_TRUE(f.create_directories(a / "b" / "c"));
        // Making a folder that already exists counts as success.
        ASSERT_TRUE(f.create_directories(a / "b"));
        ASSERT_TRUE(f.write_file(a / "x.json", "first"));
        // The second text is shorter on purpose: a write that did not cut the file first would
        // leave "2irst" instead of "2".
        ASSERT_TRUE(f.write_file(a / "x.json", "2"));
        EXPECT_EQ(f.read_file(a / "x.json", 100), "2");
        // The number is a size limit: a one-byte file read with a limit of 0 is refused, not
        // shortened.
        EXPECT_FALSE(f.read_file(a / "x.json", 0));
        EXPECT_TRUE(f.read_file(a / "none", 100).error().not_found);
        // Writing does not make missing parent folders. Either a not-found error or any other
        // failure is accepted here.
        EXPECT_TRUE(f.write_file(s.root / "no" / "such" / "f", "x").error().not_found ||
                    !f.write_file(s.root / "no" / "such" / "f", "x"));
        EXPECT_EQ(f.inspect(a / "b"), GuardEntryType::Directory);
        EXPECT_EQ(f.inspect(a / "x.json"), GuardEntryType::File);
        EXPECT_TRUE(f.inspect(a / "none").error().not_found);

        auto names = f.list(a);
        ASSERT_TRUE(names);
        // A map makes the comparison independent of the order in which entries are listed. The
        // folder "c" inside "b" must not show up, since a listing covers one level.
        std::map<std::string, GuardEntryType> listed;
        for (const auto& e : *names) listed[e.name] = e.type;
        EXPECT_EQ(listed, (std::map<std::string, GuardEntryType>{{"b", GuardEntryType::Directory},
                                                                 {"x.json", GuardEntryType::File}}));
        EXPECT_FALSE(f.list(a / "none"));

        ASSERT_TRUE(f.write_file(a / "b" / "y", "old"));
        // The target already holds "old", so this also shows that a copy replaces an existing
        // file.
        ASSERT_TRUE(f.copy_file(a / "x.json", a / "b" / "y"));
        EXPECT_EQ(f.read_file(a / "b" / "y", 100), "2");
        EXPECT_FALSE(f.copy_file(a / "none", a / "b" / "z"));

        ASSERT_TRUE(f.remove_file(a / "x.json"));
        // Removing a file that is gone reports not found, whereas removing a tree that is gone, at
        // the end of this test, succeeds.
        EXPECT_TRUE(f.remove_file(a / "x.json").error().not_found);
        ASSERT_TRUE(f.remove_tree(a));
        EXPECT_TRUE(f.inspect(a).error().not_found);
        EXPECT_TRUE(f.remove_tree(a));
    }
}

TEST(CopyDirRecursive, CopiesFoldersReplacesFilesAndNeverEntersItsOwnTarget) {
    SubjectSet set;
    for (const auto& s : set.all()) {
        SCOPED_TRACE(s.name);
        GuardFiles& f = *s.files;
        const fs::path install = s.root / "Install Dir";
        // A target inside the source: copying it would copy itself without end.
        const fs::path target = install / "updates" / "rollback" / "app";
        ASSERT_TRUE(f.create_directories(install / "resources" / "deep"));
        ASSERT_TRUE(f.create_directories(target));
        ASSERT_TRUE(f.write_file(install / "q.exe", "exe"));
        ASSERT_TRUE(f.write_file(install / "resources" / "deep" / "d.bin", "deep"));
        ASSERT_TRUE(f.write_file(install / "updates" / "pending.json", "p"));
        // The target starts with one outdated file and one the source lacks. The first must be
        // replaced and the second kept, because the copy merges into the target and does not clear
        // it.
        ASSERT_TRUE(f.write_file(target / "q.exe", "stale"));
        ASSERT_TRUE(f.write_file(target / "only-target", "kept"));

        ASSERT_TRUE(copy_dir_recursive(f, install, target));
        EXPECT_EQ(f.read_file(target / "q.exe", 100), "exe");
        EXPECT_EQ(f.read_file(target / "resources" / "deep" / "d.bin", 100), "deep");
        // Only the target is left out, not the whole "updates" folder above it, so its other files
        // still arrive.
        EXPECT_EQ(f.read_file(target / "updates" / "pending.json", 100), "p");
        EXPECT_EQ(f.read_file(target / "only-target", 100), "kept");
        // The source's rollback folder holds nothing but the target, and not even an empty folder
        // of that name may appear in the copy.
        EXPECT_TRUE(f.inspect(target / "updates" / "rollback").error().not_found);

        // The same target spelt with other case and a detour.
        ASSERT_TRUE(copy_dir_recursive(f, install, install / "UPDATES" / "x" / ".." / "Rollback" / "App"));
        // With the detour through "x" dropped and case ignored, that path is updates/rollback/app
        // again. Comparing the spelling alone would miss this and let the copy descend into
        // itself.
        EXPECT_TRUE(f.inspect(target / "updates" / "rollback").error().not_found);

        // The copy stops at the first failure: a missing source.
        EXPECT_FALSE(copy_dir_recursive(f, s.root / "missing", s.root / "out"));
    }
}

// Runs on the in-memory double only, where a link can be planted directly. "/dst" is not made
// beforehand, so the copy has to create its own target.
TEST(CopyDirRecursive, SkipsLinks) {
    testing::InMemoryGuardFiles files;
    files.put_file("/src/f", "file");
    files.put_link("/src/link");
    // A link is passed over without counting as a failure, so the copy as a whole still succeeds.
    ASSERT_TRUE(copy_dir_recursive(files, "/src", "/dst"));
    EXPECT_EQ(files.files_below("/dst"), (std::map<std::string, std::string>{{"f", "file"}}));
    EXPECT_FALSE(files.exists("/dst/link"));
}

}  // namespace
}  // namespace corvent::update_guard::guard_files_contract_test
