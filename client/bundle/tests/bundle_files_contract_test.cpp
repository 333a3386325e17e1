// One contract for the bundle file seam, run against the in-memory double
// and, on Windows, against the system's files in a fresh temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "corvent/bundle/bundle_files.hpp"
#include "file_subjects.hpp"

namespace corvent::bundle {
namespace {

namespace fs = std::filesystem;

// Runs each test once per name from file_subject_kinds(). Tests give paths relative to the
// subject's root, through at(), so the same expectations hold whatever folder lies behind it.
class BundleFilesContract : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        subject_ = make_file_subject(GetParam());
        ASSERT_NE(subject_.files, nullptr);
    }
    BundleFiles& files() { return *subject_.files; }
    fs::path at(std::string_view relative) const { return subject_.root / fs::path(relative); }
    void write(std::string_view relative, std::string_view content) {
        // The folder comes first, as creating a file does not make its parents. A failed ASSERT
        // leaves only this helper, not the calling test.
        ASSERT_TRUE(files().create_directories(at(relative).parent_path())) << relative;
        ASSERT_TRUE(write_whole_file(files(), at(relative), bytes_of(content))) << relative;
    }
    std::string read_text(std::string_view relative) {
        const auto read = read_whole_file(files(), at(relative), 1000);
        // The marker matches no text the tests write, so a failed read shows up as a mismatch.
        return read ? text_of(*read) : "<unreadable>";
    }
    std::vector<std::string> names(std::string_view relative) {
        auto listed = files().list_names(at(relative));
        EXPECT_TRUE(listed.has_value()) << relative;
        auto result = listed.value_or(std::vector<std::string>{});
        // Sorted, so that the tests do not depend on the order in which a listing comes.
        std::ranges::sort(result);
        return result;
    }

private:
    FileSubject subject_;
};

TEST_P(BundleFilesContract, WritesReadsTruncatesAndInspectsFiles) {
    write("a.txt", "first content");
    // The second text is shorter, 6 bytes after 13, so a leftover tail would show in the size.
    write("a.txt", "second");
    const auto info = files().inspect(at("a.txt"));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->type, EntryType::File);
    EXPECT_EQ(info->size, 6u);
    const auto read = read_whole_file(files(), at("a.txt"), 6);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(text_of(*read), "second");
    // The limit is inclusive: 6 bytes pass with a limit of 6 and fail with 5.
    EXPECT_EQ(read_whole_file(files(), at("a.txt"), 5).error(), ReadFailure::TooLarge);

    auto reader = files().open_read(at("a.txt"));
    ASSERT_TRUE(reader.has_value());
    std::uint8_t buffer[8]{};
    // Two of the 6 bytes are left from offset 4 and none from 6, which is a success with count 0.
    // The 99 stands for an error, since the buffer holds just 8.
    EXPECT_EQ((*reader)->read_at(4, buffer).value_or(99), 2u);
    EXPECT_EQ((*reader)->read_at(6, buffer).value_or(99), 0u);
}

TEST_P(BundleFilesContract, MissingEntriesAreReportedAsNotFound) {
    // The first lacks the entry, the second its folder as well; the seam must report both as not
    // found.
    for (const char* missing : {"nope", "nope/deeper"}) {
        const auto info = files().inspect(at(missing));
        ASSERT_FALSE(info.has_value()) << missing;
        EXPECT_TRUE(info.error().not_found) << missing;
        EXPECT_FALSE(info.error().os.call.empty()) << missing;
        EXPECT_FALSE(files().open_read(at(missing)).has_value()) << missing;
    }
    const auto created = files().create_file(at("nope/file.txt"));
    ASSERT_FALSE(created.has_value());
    EXPECT_TRUE(created.error().not_found);
    EXPECT_EQ(read_whole_file(files(), at("nope"), 10).error(), ReadFailure::NotFound);
}

TEST_P(BundleFilesContract, CreatesFoldersWithTheirParentsButNotThroughAFile) {
    ASSERT_TRUE(files().create_directories(at("x/y/z")));
    // Repeating the call on existing folders succeeds.
    ASSERT_TRUE(files().create_directories(at("x/y/z")));
    EXPECT_EQ(files().inspect(at("x/y")).value().type, EntryType::Directory);
    write("x/file", "f");
    // A file may stand neither in the middle nor at the end of the path.
    EXPECT_FALSE(files().create_directories(at("x/file/sub")).has_value());
    EXPECT_FALSE(files().create_directories(at("x/file")).has_value());
    EXPECT_EQ(read_whole_file(files(), at("x/y"), 10).error(), ReadFailure::NotAFile);
    EXPECT_FALSE(files().open_read(at("x/y")).has_value());
    // Just the direct children are listed: "z" lies one level deeper and stays out.
    EXPECT_EQ(names("x"), (std::vector<std::string>{"file", "y"}));
}

TEST_P(BundleFilesContract, RenameMovesWholeFoldersButNeverOverAnExistingName) {
    write("stage/index.html", "page");
    write("stage/js/app.js", "code");
    write("slot/old.txt", "old");
    const auto refused = files().rename(at("stage"), at("slot"));
    EXPECT_FALSE(refused.has_value());
    EXPECT_EQ(read_text("slot/old.txt"), "old");

    // An occupied name has to be cleared before a folder can move there.
    ASSERT_TRUE(files().remove_tree(at("slot")));
    ASSERT_TRUE(files().rename(at("stage"), at("slot")));
    EXPECT_EQ(read_text("slot/js/app.js"), "code");
    EXPECT_TRUE(files().inspect(at("stage")).error().not_found);
    EXPECT_TRUE(files().rename(at("gone"), at("other")).error().not_found);
}

TEST_P(BundleFilesContract, ReplaceMovesAFileOverAnother) {
    write("state.json", "old");
    write("state.json.tmp", "new");
    ASSERT_TRUE(files().replace(at("state.json.tmp"), at("state.json")));
    EXPECT_EQ(read_text("state.json"), "new");
    EXPECT_TRUE(files().inspect(at("state.json.tmp")).error().not_found);
    // The target of a replace need not exist.
    write("fresh.tmp", "x");
    ASSERT_TRUE(files().replace(at("fresh.tmp"), at("fresh")));
    EXPECT_EQ(names(""), (std::vector<std::string>{"fresh", "state.json"}));
}

TEST_P(BundleFilesContract, RemoveTreeTakesEverythingAndAcceptsWhatIsGone) {
    write("t/a/b/c.txt", "c");
    write("t/d.txt", "d");
    ASSERT_TRUE(files().remove_tree(at("t")));
    EXPECT_TRUE(files().inspect(at("t")).error().not_found);
    // Removing what is already gone is a success, so a clean-up can be repeated.
    EXPECT_TRUE(files().remove_tree(at("t")));
    write("single.txt", "s");
    ASSERT_TRUE(files().remove_tree(at("single.txt")));
    EXPECT_TRUE(names("").empty());
}

TEST_P(BundleFilesContract, DeviceNamesTrailingDotsAndLongPathsAreOrdinaryFiles) {
    // The parts add up to 7 + 60 + 1 + 60 + 1 + 64 + 7 = 200 characters; the assertion below keeps
    // the case that long if one of them changes.
    const std::string long_name = "assets/" + std::string(60, 'd') + "/" + std::string(60, 'e') + "/" +
                                  std::string(64, 'f') + "/app.js";
    ASSERT_EQ(long_name.size(), 200u);
    // On Windows, plain path handling treats "nul" or "con" as devices and drops trailing dots, so
    // the listing below checks that the names were stored as written.
    const std::string cases[] = {"nul", "com1.js", "con", "aux.html", "a.", "...", long_name};
    for (const std::string& name : cases) {
        write(name, "content of " + name);
        const auto read = read_whole_file(files(), at(name), 1000);
        ASSERT_TRUE(read.has_value()) << name;
        EXPECT_EQ(text_of(*read), "content of " + name);
    }
    EXPECT_EQ(names(""), (std::vector<std::string>{"...", "a.", "assets", "aux.html", "com1.js", "con", "nul"}));
    ASSERT_TRUE(files().remove_tree(at("assets")));
    EXPECT_TRUE(files().inspect(at(long_name)).error().not_found);
}

TEST_P(BundleFilesContract, NamesCompareWithoutLetterCase) {
    write("Index.html", "page");
    const auto info = files().inspect(at("INDEX.HTML"));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->size, 4u);
    // Look-ups ignore case, but the listing keeps the spelling used at creation.
    EXPECT_EQ(names(""), (std::vector<std::string>{"Index.html"}));
}

INSTANTIATE_TEST_SUITE_P(Files, BundleFilesContract, ::testing::ValuesIn(file_subject_kinds()));

}  // namespace
}  // namespace corvent::bundle
