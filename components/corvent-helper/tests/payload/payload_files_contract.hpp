#pragma once
// What the payload checks rely on from the file seam, checked against every
// implementation: the in-memory one, and the machine's under Windows and
// Wine. Included only by payload_files_contract_test.cpp, which instantiates
// it for each.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvent/helper/payload_files.hpp"
#include "payload_scratch.hpp"

namespace corvent::helper {

using ScratchFilesFactory = std::function<std::unique_ptr<ScratchFiles>()>;

class PayloadFilesContract : public ::testing::TestWithParam<ScratchFilesFactory> {
protected:
    void SetUp() override { scratch_ = GetParam()(); }
    ScratchFiles& scratch() { return *scratch_; }
    PayloadFiles& files() { return scratch_->files(); }
    std::filesystem::path at(const char* name) const { return scratch_->root() / name; }

    // Everything left to read, in reads of `block` bytes.
    static std::string read_rest(PayloadFile& file, std::size_t block) {
        std::string out;
        std::vector<std::uint8_t> buffer(block);
        for (;;) {
            auto count = file.read(buffer);
            EXPECT_TRUE(count) << (count ? "" : count.error().display());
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
    EXPECT_EQ(files().kind(at("missing") / "below"), PathKind::Missing);
}

TEST_P(PayloadFilesContract, ReadsBackEveryByteEitherWayItOpens) {
    std::string content(100'003, '\0');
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
        if (!plain) {
            EXPECT_FALSE(plain.error().call.empty()) << name;
        }
    }
}

TEST_P(PayloadFilesContract, APinnedFileCannotBeChangedUntilReleased) {
    ASSERT_TRUE(scratch().write(at("file"), "checked"));
    auto pinned = files().open_pinned(at("file"));
    ASSERT_TRUE(pinned) << pinned.error().display();

    EXPECT_FALSE(scratch().write(at("file"), "swapped"));
    EXPECT_FALSE(scratch().remove(at("file")));
    EXPECT_FALSE(scratch().rename(at("file"), at("moved")));
    EXPECT_FALSE(scratch().hold_for_writing(at("file")));
    auto reader = files().open_read(at("file"));
    ASSERT_TRUE(reader) << "others may still read";
    EXPECT_EQ(read_rest(**reader, 64), "checked");
    EXPECT_EQ(read_rest(**pinned, 64), "checked");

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
    EXPECT_FALSE(files().open_pinned(at("file")));
    auto plain = files().open_read(at("file"));
    EXPECT_TRUE(plain) << "a plain read shares with writers";
    writer.reset();
    EXPECT_TRUE(files().open_pinned(at("file")));
}

TEST_P(PayloadFilesContract, APlainReadLeavesTheFileToOthers) {
    ASSERT_TRUE(scratch().write(at("file"), "first"));
    auto reader = files().open_read(at("file"));
    ASSERT_TRUE(reader);
    EXPECT_TRUE(scratch().write(at("file"), "second"));
    EXPECT_TRUE(scratch().hold_for_writing(at("file")));
}

}  // namespace corvent::helper
