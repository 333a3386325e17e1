// Removing folder trees: everything below goes, links are not followed.
#include "corvent/base/file_tree.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "corvent/testing/temp_dir.hpp"

namespace corvent::files {
namespace {

namespace fs = std::filesystem;
using corvent::testing::TempDir;
using corvent::testing::write_text;

// Each builder gets a fresh temporary folder and puts what it makes under the one path it returns.
// That path is exactly what remove_tree receives, so the check for leftovers works the same for
// every case.
struct TreeCase {
    const char* name;
    std::function<fs::path(const fs::path&)> make;  // builds below the folder, returns what to remove
};

TEST(RemoveTree, RemovesWhatIsThereAndCountsAMissingRootAsRemoved) {
    const std::vector<TreeCase> cases = {
        {"nested folders and files",
         [](const fs::path& at) {
             fs::create_directories(at / "root" / "a" / "b" / "c");
             fs::create_directories(at / "root" / "empty");
             write_text(at / "root" / "top.txt", "1");
             write_text(at / "root" / "a" / "b" / "c" / "deep.log", "2");
             return at / "root";
         }},
        {"an empty folder",
         [](const fs::path& at) {
             fs::create_directories(at / "root");
             return at / "root";
         }},
        {"a single file",
         [](const fs::path& at) {
             write_text(at / "file.bin", "x");
             return at / "file.bin";
         }},
        {"a missing root", [](const fs::path& at) { return at / "never-made"; }},
    };
    // The TempDir is made inside the loop, so no case sees what an earlier one built or failed to
    // remove.
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path root = c.make(dir.path());
        EXPECT_TRUE(remove_tree(root));
        // symlink_status looks at the name itself, so even a link whose target is gone would still
        // count as present here.
        EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
        EXPECT_TRUE(dir.entries().empty());
    }
}

#ifndef _WIN32
// Wine cannot make links; the Windows branch removes reparse points the same
// way, by the link's own name.
TEST(RemoveTree, RemovesALinkItselfAndLeavesWhatItPointsTo) {
    TempDir dir;
    fs::create_directories(dir / "outside");
    write_text(dir / "outside" / "keep.txt", "kept");
    fs::create_directories(dir / "root");
    fs::create_directory_symlink(dir / "outside", dir / "root" / "folder-link");
    // One link points to a folder and one to a file, because a removal that followed the first
    // would empty "outside" and one that followed the second would delete keep.txt.
    fs::create_symlink(dir / "outside" / "keep.txt", dir / "root" / "file-link");

    EXPECT_TRUE(remove_tree(dir / "root"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "root")));
    // Reading the text back shows that the file kept its content as well as its name.
    EXPECT_EQ(corvent::testing::read_text(dir / "outside" / "keep.txt"), "kept");
}
#endif

}  // namespace
}  // namespace corvent::files
