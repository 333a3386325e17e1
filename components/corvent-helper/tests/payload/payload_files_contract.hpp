/*
 * Holds each implementation of PayloadFiles to one set of visible rules: what a path is, how opens
 * share a file, and when writing, renaming and removal succeed or refuse. The test parameter is a
 * factory, called in SetUp, so every test gets a scratch folder of its own. Two actors work in
 * that folder: files() is the seam being tested, while scratch() sets the scene and plays another
 * program. Many rules are about their meeting, so a test often holds something open through one
 * and tries to disturb it through the other.
 */
#pragma once
// What the payload checks, the self-update and the installation rely on from
// the file seam, checked against every implementation: the in-memory one, and
// the machine's under Windows and Wine. Included only by
// payload_files_contract_test.cpp, which instantiates it for each.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvent/helper/payload_copy.hpp"
#include "corvent/helper/payload_files.hpp"
#include "payload_scratch.hpp"

namespace corvent::helper {

using ScratchFilesFactory = std::function<std::unique_ptr<ScratchFiles>()>;

// Owns the scratch folder for one test. Handles opened in a test body are locals, so they close
// before this object and its scratch_ go away.
class PayloadFilesContract : public ::testing::TestWithParam<ScratchFilesFactory> {
protected:
    void SetUp() override { scratch_ = GetParam()(); }
    ScratchFiles& scratch() { return *scratch_; }
    PayloadFiles& files() { return scratch_->files(); }
    std::filesystem::path at(const char* name) const { return scratch_->root() / name; }

    // The whole file at `path` through a plain open, or "<unreadable>".
    std::string read(const std::filesystem::path& path) {
        auto file = files().open_read(path);
        // 65536 is only the size of each read, not a cap on the file, because read_rest goes on
        // until the end.
        return file ? read_rest(**file, 65536) : "<unreadable>";
    }

    // Everything left to read, in reads of `block` bytes.
    static std::string read_rest(PayloadFile& file, std::size_t block) {
        std::string out;
        std::vector<std::uint8_t> buffer(block);
        for (;;) {
            // A read may deliver less than a full block, so only a count of zero means the end.
            // With full reads, 100003 bytes in blocks of 4096 take 24 whole reads, one of 1699
            // bytes and a last one of zero.
            auto count = file.read(buffer);
            EXPECT_TRUE(count) << (count ? "" : count.error().display());
            // A failed read has already been recorded by the check above; returning what was
            // gathered so far keeps the loop from running forever.
            if (!count || *count == 0) return out;
            EXPECT_LE(*count, block);
            out.append(reinterpret_cast<const char*>(buffer.data()), *count);
        }
    }

private:
    std::unique_ptr<ScratchFiles> scratch_;
};

TEST_P(PayloadFilesContract, TellsFilesFromFoldersAndNothing) {
    ASSERT_TRUE(scratch().write(at("file"), "bytes"));
    ASSERT_TRUE(scratch().write(at("empty"), ""));
    ASSERT_TRUE(scratch().make_folder(at("folder")));
    EXPECT_EQ(files().kind(at("file")), PathKind::File);
    EXPECT_EQ(files().kind(at("empty")), PathKind::File);
    EXPECT_EQ(files().kind(at("folder")), PathKind::Folder);
    EXPECT_EQ(files().kind(at("missing")), PathKind::Missing);
    // A missing parent must give the same plain answer as a missing file.
    EXPECT_EQ(files().kind(at("missing") / "below"), PathKind::Missing);
}

TEST_P(PayloadFilesContract, ReadsBackEveryByteEitherWayItOpens) {
    std::string content(100'003, '\0');
    // 4096 is not a multiple of 251, so blocks do not start alike: the second begins with the
    // value 80, not 0. A dropped, repeated or swapped block therefore changes the result.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
    ASSERT_TRUE(scratch().write(at("file"), content));
    ASSERT_TRUE(scratch().write(at("empty"), ""));
    for (bool pinned : {false, true}) {
        auto file = pinned ? files().open_pinned(at("file")) : files().open_read(at("file"));
        ASSERT_TRUE(file) << pinned << ": " << file.error().display();
        EXPECT_EQ(read_rest(**file, 4096), content) << pinned;
        auto empty = pinned ? files().open_pinned(at("empty")) : files().open_read(at("empty"));
        ASSERT_TRUE(empty) << pinned;
        EXPECT_EQ(read_rest(**empty, 16), "") << pinned;
    }
}

TEST_P(PayloadFilesContract, OpensNeitherMissingFilesNorFolders) {
    ASSERT_TRUE(scratch().make_folder(at("folder")));
    for (const char* name : {"missing", "folder"}) {
        auto plain = files().open_read(at(name));
        auto pinned = files().open_pinned(at(name));
        EXPECT_FALSE(plain) << name;
        EXPECT_FALSE(pinned) << name;
        // error() may be asked for only when the open failed. The call name must be filled in, so
        // that a message can say which step went wrong.
        if (!plain) {
            EXPECT_FALSE(plain.error().call.empty()) << name;
        }
    }
}

TEST_P(PayloadFilesContract, APinnedFileCannotBeChangedUntilReleased) {
    ASSERT_TRUE(scratch().write(at("file"), "checked"));
    auto pinned = files().open_pinned(at("file"));
    ASSERT_TRUE(pinned) << pinned.error().display();

    // Four ways to change the file behind the pin's back, each of which must be refused; otherwise
    // the bytes that were checked might not be the bytes used later.
    EXPECT_FALSE(scratch().write(at("file"), "swapped"));
    EXPECT_FALSE(scratch().remove(at("file")));
    EXPECT_FALSE(scratch().rename(at("file"), at("moved")));
    EXPECT_FALSE(scratch().hold_for_writing(at("file")));
    auto reader = files().open_read(at("file"));
    ASSERT_TRUE(reader) << "others may still read";
    // Reading through both handles after the refused attempts shows that none of them cut the file
    // short or altered it on the way to failing.
    EXPECT_EQ(read_rest(**reader, 64), "checked");
    EXPECT_EQ(read_rest(**pinned, 64), "checked");

    // Empties the pointer inside the result, which closes the file here and not at the end of the
    // test. Both handles go, so the steps below meet no open file.
    pinned->reset();
    reader->reset();
    EXPECT_TRUE(scratch().write(at("file"), "swapped"));
    EXPECT_TRUE(scratch().rename(at("file"), at("moved")));
    EXPECT_TRUE(scratch().remove(at("moved")));
}

TEST_P(PayloadFilesContract, PinningWaitsForAnotherProgramsWriter) {
    ASSERT_TRUE(scratch().write(at("file"), "bytes"));
    auto writer = scratch().hold_for_writing(at("file"));
    ASSERT_TRUE(writer);
    // The pin fails at once and does not block: the writer is released only further down, by this
    // same thread.
    EXPECT_FALSE(files().open_pinned(at("file")));
    auto plain = files().open_read(at("file"));
    EXPECT_TRUE(plain) << "a plain read shares with writers";
    // The plain reader stays open past this point, so the pin below also shows that readers do not
    // stand in its way.
    writer.reset();
    EXPECT_TRUE(files().open_pinned(at("file")));
}

TEST_P(PayloadFilesContract, APlainReadLeavesTheFileToOthers) {
    ASSERT_TRUE(scratch().write(at("file"), "first"));
    auto reader = files().open_read(at("file"));
    ASSERT_TRUE(reader);
    // The reader is still open during this write and the next open, the opposite of what a pin
    // allows.
    EXPECT_TRUE(scratch().write(at("file"), "second"));
    EXPECT_TRUE(scratch().hold_for_writing(at("file")));
}

// The writing steps. Links are left out: Wine cannot make a symbolic link or
// a junction that Windows programs see as one, so how the steps treat links
// is checked against the in-memory files only (which stand for them there).

TEST_P(PayloadFilesContract, TellsWhatAPathIsItself) {
    ASSERT_TRUE(scratch().write(at("file"), "bytes"));
    ASSERT_TRUE(scratch().make_folder(at("folder")));
    EXPECT_EQ(files().entry_kind(at("file")), EntryKind::File);
    EXPECT_EQ(files().entry_kind(at("folder")), EntryKind::Folder);
    EXPECT_EQ(files().entry_kind(at("missing")), EntryKind::Missing);
}

TEST_P(PayloadFilesContract, ListsTheNamesInAFolder) {
    ASSERT_TRUE(scratch().make_folder(at("folder")));
    ASSERT_TRUE(scratch().write(at("folder") / "a", "a"));
    ASSERT_TRUE(scratch().make_folder(at("folder") / "b"));
    // Shows that listing stops at one level.
    ASSERT_TRUE(scratch().write(at("folder") / "b" / "deeper", "not listed"));
    auto names = files().list_folder(at("folder"));
    ASSERT_TRUE(names) << names.error().display();
    // The contract promises no order, so the names are sorted before they are compared. They are
    // bare names, not full paths.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::filesystem::path>{"a", "b"}));
    auto inner = files().list_folder(at("folder") / "b");
    ASSERT_TRUE(inner);
    EXPECT_EQ(*inner, std::vector<std::filesystem::path>{"deeper"});
    // A missing folder is an error, which keeps it distinct from an empty one.
    EXPECT_FALSE(files().list_folder(at("missing")));
}

TEST_P(PayloadFilesContract, CreatesEachFolderOnceWithItsOwnSecurity) {
    struct Case {
        const char* name;
        std::string_view sddl;
    };
    const Case cases[] = {{"install", kInstallFolderSddl}, {"private", kPrivateFolderSddl}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = scratch().root() / c.name;
        EXPECT_EQ(files().entry_kind(made), EntryKind::Missing);
        const auto created = files().create_folder(made, c.sddl);
        ASSERT_TRUE(created) << created.error().display();
        EXPECT_EQ(files().entry_kind(made), EntryKind::Folder);
        // Success here would let a caller take a folder that was already there, with whatever
        // security it has, for one it had just made.
        auto again = files().create_folder(made, c.sddl);
        ASSERT_FALSE(again) << "an existing folder is an error";
        // Every implementation must report this name, so the in-memory files give the Windows call
        // too.
        EXPECT_EQ(again.error().call, "CreateDirectoryW");
        EXPECT_FALSE(files().create_folder(at("missing") / c.name, c.sddl)) << "one folder, not its parents";
        ASSERT_TRUE(scratch().write(made / "inside", "bytes")) << "the creator can use it";
        EXPECT_EQ(read(made / "inside"), "bytes");
    }
}

TEST_P(PayloadFilesContract, CopiesUpToItsLimitIntoANewFile) {
    std::string patterned(70'001, '\0');
    // The odd period of 253 does not line up with blocks whose size is a power of two, so a lost
    // or repeated block shows in the comparison.
    for (std::size_t i = 0; i < patterned.size(); ++i) patterned[i] = static_cast<char>(i % 253);
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"a patterned file a little over one block", patterned},
        {"a file of three blocks and a tail", std::string(200'000, 'x') + "end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The size in the name, source-70001 and source-200003, keeps the two cases apart in the
        // one scratch folder.
        const auto source = scratch().root() / (std::string("source-") + std::to_string(c.content.size()));
        auto exact = source, over = source;
        // Appends to the file name itself, giving source-70001-exact next to the source; the /
        // operator would have named a child of it.
        exact += "-exact";
        over += "-over";
        ASSERT_TRUE(scratch().write(source, c.content));
        const auto copied = files().copy_limited(source, exact, c.content.size());
        ASSERT_TRUE(copied);
        EXPECT_EQ(read(exact), c.content);

        // One byte too few: the 70001-byte source meets a limit of 70000. The excess is found
        // while copying, which is why a destination exists when the refusal comes.
        auto refused = files().copy_limited(source, over, c.content.size() - 1);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, CopyError::Kind::Refused);
        EXPECT_TRUE(refused.error().destination_created);
        EXPECT_EQ(files().entry_kind(over), EntryKind::File) << "the partial copy is the caller's";
    }
}

TEST_P(PayloadFilesContract, CopiesNeitherFoldersNorMissingFilesNorOverAnything) {
    ASSERT_TRUE(scratch().write(at("source"), "bytes"));
    ASSERT_TRUE(scratch().write(at("taken"), "kept"));
    ASSERT_TRUE(scratch().make_folder(at("folder")));
    ASSERT_TRUE(files().create_folder(at("private"), kPrivateFolderSddl));
    struct Case {
        const char* source;
        const char* destination;
        CopyError::Kind kind;
        // Whether the error names a system call. A folder is refused by the copy's own rule and
        // names none, while a missing source or an occupied destination is reported by the system.
        bool os_named;
        bool destination_there;  // before the copy, and so after it
    };
    // Each refused source gets its own destination name, so a file left by one case could not
    // disturb the next. The last two have a good source and fail on the destination alone.
    const Case cases[] = {
        {"folder", "copy1", CopyError::Kind::Refused, false, false},
        {"private", "copy2", CopyError::Kind::Refused, false, false},
        {"missing", "copy3", CopyError::Kind::Missing, true, false},
        {"source", "taken", CopyError::Kind::Io, true, true},
        {"source", "folder", CopyError::Kind::Io, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.destination);
        auto copied = files().copy_limited(at(c.source), at(c.destination), 100);
        ASSERT_FALSE(copied);
        EXPECT_EQ(copied.error().kind, c.kind);
        // False even where the destination exists, because the copy did not make it. A caller that
        // deletes partial copies on this flag would otherwise delete the "kept" file.
        EXPECT_FALSE(copied.error().destination_created);
        EXPECT_EQ(copied.error().os && !copied.error().os->call.empty(), c.os_named);
        EXPECT_EQ(files().entry_kind(at(c.destination)) != EntryKind::Missing, c.destination_there);
    }
    EXPECT_EQ(read(at("taken")), "kept");
}

TEST_P(PayloadFilesContract, WritesWholeFilesAndReplacesThem) {
    ASSERT_TRUE(files().write_file_atomic(at("config"), "first"));
    EXPECT_EQ(read(at("config")), "first");
    const auto replaced = files().write_file_atomic(at("config"), "second");
    ASSERT_TRUE(replaced) << replaced.error().display();
    EXPECT_EQ(read(at("config")), "second");
    // Going from "second" to nothing shows that the old content is replaced as a whole, with no
    // tail left behind.
    ASSERT_TRUE(files().write_file_atomic(at("config"), ""));
    EXPECT_EQ(read(at("config")), "");
    // The new content must not leave its temporary neighbour behind after success.
    EXPECT_EQ(files().entry_kind(scratch().root() / "config.tmp"), EntryKind::Missing);
}

TEST_P(PayloadFilesContract, WritesNoWholeFileIntoAMissingFolderOrOverAFolder) {
    ASSERT_TRUE(scratch().make_folder(at("folder")));
    ASSERT_TRUE(scratch().write(at("folder") / "inside", "kept"));
    struct Case {
        const char* name;
        std::filesystem::path path;
    };
    const Case cases[] = {{"into a missing folder", at("missing") / "config"}, {"over a folder", at("folder")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto written = files().write_file_atomic(c.path, "bytes");
        ASSERT_FALSE(written);
        EXPECT_FALSE(written.error().call.empty());
    }
    EXPECT_EQ(files().entry_kind(at("folder")), EntryKind::Folder);
    EXPECT_EQ(read(at("folder") / "inside"), "kept");
    // When the target is a folder the write fails late enough that a temporary file could remain,
    // so its absence is checked too.
    EXPECT_EQ(files().entry_kind(at("folder.tmp")), EntryKind::Missing);
}

TEST_P(PayloadFilesContract, RenamesFilesAndWholeFoldersButNeverOntoSomething) {
    ASSERT_TRUE(scratch().write(at("file"), "bytes"));
    ASSERT_TRUE(scratch().write(at("taken"), "kept"));
    ASSERT_TRUE(files().create_folder(at("tree"), kInstallFolderSddl));
    ASSERT_TRUE(files().create_folder(at("tree") / "inner", kInstallFolderSddl));
    ASSERT_TRUE(scratch().write(at("tree") / "inner" / "file", "inner bytes"));
    ASSERT_TRUE(files().create_folder(at("taken-folder"), kInstallFolderSddl));
    struct Case {
        const char* from;
        const char* taken;
        const char* moved;
        // Empty for the plain file, where the moved path itself is read.
        std::filesystem::path moved_file;  // below `moved`: what must read back
        const char* bytes;
    };
    const Case cases[] = {
        {"file", "taken", "moved", "", "bytes"},
        {"tree", "taken-folder", "moved-tree", std::filesystem::path("inner") / "file", "inner bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        // The refused rename comes first, so the successful one after it also proves that the
        // refusal left the source whole and in place.
        EXPECT_FALSE(files().rename(at(c.from), at(c.taken)));
        ASSERT_TRUE(files().rename(at(c.from), at(c.moved)));
        EXPECT_EQ(files().entry_kind(at(c.from)), EntryKind::Missing);
        // Joining an empty path would add a trailing separator to the file's name, hence the
        // choice between the two forms.
        EXPECT_EQ(read(c.moved_file.empty() ? at(c.moved) : at(c.moved) / c.moved_file), c.bytes);
    }
    EXPECT_EQ(read(at("taken")), "kept");
    EXPECT_EQ(files().entry_kind(at("taken-folder")), EntryKind::Folder);
    EXPECT_FALSE(files().rename(at("missing"), at("anywhere")));
}

TEST_P(PayloadFilesContract, RemovesFilesAndEmptyFoldersButNothingPinnedOrFull) {
    ASSERT_TRUE(scratch().write(at("file"), "bytes"));
    ASSERT_TRUE(scratch().write(at("pinned"), "bytes"));
    ASSERT_TRUE(scratch().make_folder(at("empty")));
    ASSERT_TRUE(scratch().make_folder(at("full")));
    ASSERT_TRUE(scratch().write(at("full") / "inside", "bytes"));
    auto pin = files().open_pinned(at("pinned"));
    ASSERT_TRUE(pin);
    EXPECT_TRUE(files().remove(at("file")));
    EXPECT_TRUE(files().remove(at("empty")));
    EXPECT_FALSE(files().remove(at("full")));
    EXPECT_FALSE(files().remove(at("pinned")));
    // At this level a missing path is an error; remove_tree is the one that counts it as success.
    EXPECT_FALSE(files().remove(at("missing")));
    for (const char* gone : {"file", "empty"}) EXPECT_EQ(files().entry_kind(at(gone)), EntryKind::Missing) << gone;
    for (const char* kept : {"full", "pinned"}) EXPECT_NE(files().entry_kind(at(kept)), EntryKind::Missing) << kept;
    // The same removal was refused a moment ago, so its success below shows that the pin alone was
    // the obstacle.
    pin->reset();
    EXPECT_TRUE(files().remove(at("pinned")));
}

TEST_P(PayloadFilesContract, AHeldFolderIsNeitherMovedNorDeletedUntilReleased) {
    ASSERT_TRUE(scratch().make_folder(at("held")));
    ASSERT_TRUE(scratch().write(at("file"), "bytes"));
    // Only an existing folder can be held.
    for (const char* other : {"file", "missing"}) EXPECT_FALSE(files().hold_folder(at(other))) << other;
    auto held = files().hold_folder(at("held"));
    ASSERT_TRUE(held) << held.error().display();
    ASSERT_TRUE(scratch().write(at("held") / "inside", "bytes")) << "its entries stay usable";
    EXPECT_TRUE(files().rename(at("held") / "inside", at("held") / "renamed"));
    // This also empties the folder again. The refused removal below is then due to the hold and
    // not to its contents, and the final removal can succeed.
    EXPECT_TRUE(files().remove(at("held") / "renamed"));
    // Skipped as a block where holds are not enforced: the first rename would really move the
    // folder, and the steps after the release need it under its old name.
    if (scratch().folder_holds_enforced()) {
        EXPECT_FALSE(files().rename(at("held"), at("moved")));
        EXPECT_FALSE(files().remove(at("held")));
        EXPECT_FALSE(scratch().rename(at("held"), at("moved"))) << "nor by another program";
        EXPECT_EQ(files().entry_kind(at("held")), EntryKind::Folder);
    }
    held->reset();
    EXPECT_TRUE(files().rename(at("held"), at("moved")));
    EXPECT_TRUE(files().remove(at("moved")));
}

TEST_P(PayloadFilesContract, RemovesWholeTreesAndNothingTwice) {
    ASSERT_TRUE(files().create_folder(at("tree"), kInstallFolderSddl));
    // The two folders carry different security, and removal has to manage both.
    ASSERT_TRUE(files().create_folder(at("tree") / "inner", kPrivateFolderSddl));
    ASSERT_TRUE(scratch().write(at("tree") / "inner" / "file", "bytes"));
    ASSERT_TRUE(files().write_file_atomic(at("tree") / "config", "bytes"));
    ASSERT_TRUE(scratch().write(at("kept"), "kept"));
    const auto removed = remove_tree(files(), at("tree"));
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_EQ(files().entry_kind(at("tree")), EntryKind::Missing);
    EXPECT_TRUE(remove_tree(files(), at("tree"))) << "nothing there is success";
    // The sibling shows that removal stayed within the tree it was given.
    EXPECT_EQ(read(at("kept")), "kept");
}

// Links where the machine can make them (under Wine only the in-memory files
// can, and stand for them).
TEST_P(PayloadFilesContract, RemovesLinksButNeverWhatTheyPointTo) {
    ASSERT_TRUE(files().create_folder(at("victim"), kPrivateFolderSddl));
    ASSERT_TRUE(scratch().write(at("victim") / "precious", "kept"));
    ASSERT_TRUE(files().create_folder(at("tree"), kInstallFolderSddl));
    // The skip ends the test before any check that depends on a real link.
    if (!scratch().put_folder_link(at("tree") / "link", at("victim"))) GTEST_SKIP() << "no folder links here";
    EXPECT_EQ(files().entry_kind(at("tree") / "link"), EntryKind::Link);
    const auto copied = files().copy_limited(at("tree") / "link", at("copy"), 100);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().kind, CopyError::Kind::Refused);
    EXPECT_FALSE(files().hold_folder(at("tree") / "link"));
    // A whole-file write onto a link is refused, whereas copy_file_limited replaces a link at its
    // destination.
    EXPECT_FALSE(files().write_file_atomic(at("tree") / "link", "planted"));
    // Runs after the refusals above, with the link still in the tree, so removal has to deal with
    // it.
    ASSERT_TRUE(remove_tree(files(), at("tree")));
    EXPECT_EQ(files().entry_kind(at("tree")), EntryKind::Missing);
    EXPECT_EQ(read(at("victim") / "precious"), "kept");
}

}  // namespace corvent::helper
