// The durable writer against real files. Failing steps are exercised through
// the JSON files built on it (atomic_json_file_test.cpp).
#include "corvent/base/durable_file.hpp"

#include <gtest/gtest.h>

#include "corvent/testing/temp_dir.hpp"

namespace corvent::files {
namespace {

using corvent::testing::read_text;
using corvent::testing::TempDir;
using corvent::testing::write_text;

TEST(ReplaceFile, ReplacesTheTargetThroughTheTemporaryInEitherMode) {
    for (const TemporaryMode mode : {TemporaryMode::CreateNew, TemporaryMode::CreateOrEmpty}) {
        SCOPED_TRACE(mode == TemporaryMode::CreateNew ? "create new" : "create or empty");
        // Each mode gets its own folder, so a file left by the first round can't influence the
        // second.
        TempDir dir;
        write_text(dir / "config.yaml", "old: profile\n");
        ASSERT_TRUE(replace_file(dir / "config.yaml", dir / "config.yaml.tmp", "new: profile\n", mode));
        EXPECT_EQ(read_text(dir / "config.yaml"), "new: profile\n");
        // Listing the whole folder shows that the temporary has become the target and that nothing
        // else was left beside it.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"config.yaml"});
    }
}

TEST(ReplaceFile, AFixedTemporaryLeftByAnEarlierRunIsEmptiedFirst) {
    TempDir dir;
    // The leftover is longer than the new text. If the file were opened without being emptied, the
    // end of the old text would follow "short" and be moved into the target.
    write_text(dir / "config.yaml.tmp", "a longer leftover of a crashed write\n");
    ASSERT_TRUE(replace_file(dir / "config.yaml", dir / "config.yaml.tmp", "short", TemporaryMode::CreateOrEmpty));
    EXPECT_EQ(read_text(dir / "config.yaml"), "short");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"config.yaml"});
}

TEST(ReplaceFile, AReplaceThatFailsKeepsTheTargetAndRemovesTheTemporary) {
    TempDir dir;
    // A file can't be renamed over a folder that has content, so this makes the last step fail
    // after the temporary has been written. The inner folder also serves as proof that the target
    // was left alone.
    std::filesystem::create_directories(dir / "occupied" / "inside");
    auto result = replace_file(dir / "occupied", dir / "occupied.tmp", "x", TemporaryMode::CreateOrEmpty);
    ASSERT_FALSE(result);
    // The reported step tells a failed replace from a failure while the temporary was being made,
    // and the call name differs by platform.
    EXPECT_EQ(result.error().step, ReplaceFileError::Step::Replace);
#ifdef _WIN32
    EXPECT_EQ(result.error().error.call, "MoveFileExW");
#else
    EXPECT_EQ(result.error().error.call, "rename");
#endif
    EXPECT_TRUE(std::filesystem::is_directory(dir / "occupied" / "inside"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"occupied"});
}

TEST(WriteNewFile, WritesAFileOnlyWhereNothingIs) {
    TempDir dir;
    ASSERT_TRUE(write_new_file(dir / "journal.json", "{\"a\":1}"));
    EXPECT_EQ(read_text(dir / "journal.json"), "{\"a\":1}");

    // The second write must fail without touching the first one's content. The flag is false since
    // this call didn't make the file, which matters to a caller who would otherwise delete it as
    // an unfinished write.
    auto again = write_new_file(dir / "journal.json", "{\"b\":2}");
    ASSERT_FALSE(again);
    EXPECT_FALSE(again.error().file_created);
    EXPECT_NE(again.error().error.code, 0u);
    EXPECT_EQ(read_text(dir / "journal.json"), "{\"a\":1}");

    std::filesystem::create_directories(dir / "folder");
    // A folder occupies the name just as a file does.
    EXPECT_FALSE(write_new_file(dir / "folder", "x"));
}

TEST(MoveFolderNoReplace, MovesOnlyWhenNothingIsAtTheTarget) {
    // The preparation is a plain function pointer, so the lambdas in the table can't capture
    // anything and receive the folder as an argument.
    struct Case {
        const char* name;
        void (*prepare)(const TempDir&);
        bool moves;
    };
    const Case cases[] = {
        {"free target", [](const TempDir&) {}, true},
        // A plain POSIX rename would replace this one.
        {"empty folder", [](const TempDir& dir) { std::filesystem::create_directory(dir / "to"); }, false},
        {"folder with content",
         [](const TempDir& dir) {
             std::filesystem::create_directory(dir / "to");
             write_text(dir / "to" / "kept", "old");
         },
         false},
        {"file", [](const TempDir& dir) { write_text(dir / "to", "old"); }, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The source is set up before the case prepares the target, so the cases differ just in
        // what stands at the destination.
        std::filesystem::create_directory(dir / "from");
        write_text(dir / "from" / "file", "new");
        c.prepare(dir);
        auto moved = move_folder_no_replace(dir / "from", dir / "to");
        EXPECT_EQ(moved.has_value(), c.moves) << c.name;
        if (c.moves) {
            EXPECT_EQ(read_text(dir / "to" / "file"), "new") << c.name;
            // A successful move leaves a single entry: the source folder is gone, not copied.
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"to"}) << c.name;
        } else {
            EXPECT_FALSE(moved.error().call.empty()) << c.name;
            // After a refusal the source must be whole and nothing may have been merged into the
            // target. The existence check also gives false where the target is a plain file or
            // holds other content.
            EXPECT_EQ(read_text(dir / "from" / "file"), "new") << c.name;
            EXPECT_FALSE(std::filesystem::exists(dir / "to" / "file")) << c.name;
        }
    }
}

}  // namespace
}  // namespace corvent::files
