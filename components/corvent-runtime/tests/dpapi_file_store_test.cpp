// The file store's own behaviour on real files: the file layout, the older byte-array form, damaged files and
// every failing step of a write.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "corvent/base/json.hpp"
#include "secret_store_fixture.hpp"

namespace corvent::runtime {
namespace {

using corvent::testing::read_text;
using corvent::testing::TempDir;
using corvent::testing::write_text;
using test::bytes_of;
using test::text_of;
using Kind = SecretStoreError::Kind;

// 17 bytes long: 16 visible characters and a closing zero byte. The offsets 16 and 17 in the tests
// below rest on this.
const std::string kMagic(kSecretFileMagic);

// Delegates to the real file system and fails one chosen step of a write.
class FailingOps final : public files::AtomicWriteOps {
public:
    enum class Step { None, Folder, Create, Write, Flush, Replace };
    explicit FailingOps(Step step) : step_(step) {}

    std::expected<void, OsError> create_directories(const std::filesystem::path& folder) override {
        if (step_ == Step::Folder) return std::unexpected(OsError{5, "Access is denied.", "CreateDirectoryW"});
        return real().create_directories(folder);
    }
    std::expected<std::unique_ptr<files::TempFileHandle>, OsError> create_new(
        const std::filesystem::path& path) override {
        // Recorded before the attempt, so a test can check the name even when the step fails.
        temporaries_.push_back(path.filename().string());
        auto inner = real().create_new(path);
        // The real file has been created by now. Reporting a failure anyway leaves an entry on
        // disk, so the check for leftovers also covers this step.
        if (inner && step_ == Step::Create) return std::unexpected(OsError{5, "Access is denied.", "CreateFileW"});
        if (!inner) return inner;
        return std::make_unique<File>(std::move(*inner), step_);
    }
    std::expected<std::unique_ptr<files::TempFileHandle>, OsError> create_or_empty(
        const std::filesystem::path& path) override {
        return real().create_or_empty(path);
    }
    std::expected<void, OsError> replace(const std::filesystem::path& temporary,
                                         const std::filesystem::path& target) override {
        // Fails before the real move, so the finished temporary still exists and the store has to
        // remove it.
        if (step_ == Step::Replace) return std::unexpected(OsError{5, "Access is denied.", "MoveFileExW"});
        return real().replace(temporary, target);
    }
    // Not subject to the chosen step: the tests look at the folder afterwards, and the store's
    // cleanup has to really happen there.
    void remove(const std::filesystem::path& path) override { real().remove(path); }

    const std::vector<std::string>& temporaries() const { return temporaries_; }

private:
    static files::AtomicWriteOps& real() { return files::system_write_ops(); }

    // Wraps the real handle and passes calls on, except for the write or flush that is meant to
    // fail. By then a real temporary exists, with half of the data or all of it.
    class File final : public files::TempFileHandle {
    public:
        File(std::unique_ptr<files::TempFileHandle> inner, Step step) : inner_(std::move(inner)), step_(step) {}
        std::expected<void, OsError> write_all(std::span<const char> data) override {
            if (step_ != Step::Write) return inner_->write_all(data);
            (void)inner_->write_all(data.first(data.size() / 2));  // a disk that filled up half-way
            return std::unexpected(OsError{112, "There is not enough space on the disk.", "WriteFile"});
        }
        std::expected<void, OsError> flush() override {
            if (step_ == Step::Flush) return std::unexpected(OsError{1117, "I/O device error.", "FlushFileBuffers"});
            return inner_->flush();
        }
        void close() override { inner_->close(); }

    private:
        std::unique_ptr<files::TempFileHandle> inner_;
        Step step_;
    };

    Step step_;
    std::vector<std::string> temporaries_;
};

// Protection that fails once, then works as the machine's.
class RefusingProtector final : public DataProtector {
public:
    std::expected<secret::SecretBytes, OsError> protect(std::span<const std::uint8_t>) override {
        return std::unexpected(OsError{87, "The parameter is incorrect.", "CryptProtectData"});
    }
    // Reads as the machine's protector does, so blobs written by the fixture's store can still be
    // opened through this one.
    std::expected<secret::SecretBytes, OsError> unprotect(std::span<const std::uint8_t> blob) override {
        return test::machine_protector().unprotect(blob);
    }
};

// The members are initialised in this order: store needs folder, and folder needs dir. folder is a
// path and nothing more until a put creates it.
struct FileStoreTest : ::testing::Test {
    TempDir dir;
    std::filesystem::path folder = dir / "secrets";
    DpapiFileStore store{folder, test::machine_protector()};

    std::string file_text(std::string_view key) { return read_text(store.file_of(key)); }
    // Sorted because directory_iterator promises no order. It throws if the folder does not exist,
    // so call it after a successful put.
    std::vector<std::string> folder_entries() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(FileStoreTest, APutWritesTheHeaderAndAProtectedBlobIntoKeyDotSecretInNewFolders) {
    // Neither a, b nor secrets exists yet, so the put has to create the whole chain.
    DpapiFileStore nested{dir / "a" / "b" / "secrets", test::machine_protector()};
    const std::string value = "https://sub.example.test/api/v1/client/subscribe?token=0123456789abcdef";
    ASSERT_TRUE(nested.put("quendara.session_secrets.v1", bytes_of(value)));
    const std::string content = read_text(dir / "a" / "b" / "secrets" / "quendara.session_secrets.v1.secret");
    ASSERT_GT(content.size(), kMagic.size());
    // The literal 17 also pins the length of the header: a longer or shorter magic fails here.
    EXPECT_EQ(content.substr(0, 17), kMagic);
    EXPECT_EQ(content.find("token=0123456789abcdef"), std::string::npos) << "the value is never on disk in the clear";
    EXPECT_EQ(text_of(*nested.get("quendara.session_secrets.v1")), value);
}

TEST_F(FileStoreTest, AFlippedBlobByteIsCorruptTheFileIsKeptAndTheNextPutReplacesIt) {
    ASSERT_TRUE(store.put("book", bytes_of("{\"items\":[]}")));
    std::string content = file_text("book");
    // Bytes of the encrypted, authenticated tail of the blob: not every implementation checks each field of
    // the blob's leading header (Wine ignores the master-key id), but all of them check the tail.
    for (const std::size_t at : {content.size() - 30, content.size() - 1}) {
        std::string damaged = content;
        // Flips the lowest bit of one byte. damaged is a fresh copy of the intact content, so the
        // second round has a single changed byte too.
        damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
        write_text(store.file_of("book"), damaged);
        auto got = store.get("book");
        ASSERT_FALSE(got) << at;
        EXPECT_EQ(got.error().kind, Kind::Corrupt);
        EXPECT_EQ(file_text("book"), damaged) << "a damaged file is left in place";
    }
    // Succeeds over the damaged file, so a put does not depend on the old content being readable.
    ASSERT_TRUE(store.put("book", bytes_of("{\"items\":[1]}")));
    EXPECT_EQ(text_of(*store.get("book")), "{\"items\":[1]}");
}

// The older form: the whole file as a JSON array of its byte values.
TEST_F(FileStoreTest, AJsonArrayOfTheFileBytesReadsLikeTheBinaryFile) {
    ASSERT_TRUE(store.put("legacy", bytes_of("old session")));
    const std::string binary = file_text("legacy");
    json::Json array = json::Json::array();
    // Without the cast, a byte such as 0xE3 would be stored as -29 where char is signed, and a
    // negative number is not accepted as a byte.
    for (const char c : binary) array.push_back(static_cast<unsigned char>(c));
    // The second text is spread over lines and has whitespace around it, so the reader must
    // recognise the array form without relying on the first byte being a bracket.
    for (const std::string& text : {*json::dump_compact(array), " \n" + *json::dump_pretty(array) + "\n"}) {
        write_text(store.file_of("legacy"), text);
        auto got = store.get("legacy");
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_EQ(text_of(*got), "old session");
    }
}

TEST_F(FileStoreTest, ContentOfNeitherFormIsCorrupt) {
    ASSERT_TRUE(store.put("probe", bytes_of("value")));
    // Drops the header and keeps a blob that is valid on this machine, so the cases built from it
    // fail because of their form and not because of the blob.
    const std::string blob = file_text("probe").substr(17);
    // Writes the bytes as a JSON array with extra as the last element: the bytes "AB" with "256"
    // give [65,66,256]. Every byte is followed by a comma, so extra must not be empty or the array
    // would be malformed for another reason.
    const auto array_of = [](const std::string& bytes, std::string_view extra) {
        std::string text = "[";
        for (const char c : bytes) text += std::to_string(static_cast<unsigned char>(c)) + ",";
        text += std::string(extra) + "]";
        return text;
    };
    const std::string cases[] = {
        "",
        kMagic.substr(0, 16),                                 // the magic without the zero byte
        kMagic.substr(0, 16) + "\x01" + blob,                 // another byte after the magic
        kMagic,                                               // a header without blob
        "CORVENT-DPAPI-V2" + std::string(1, '\0') + blob,     // another magic
        array_of(kMagic + blob, "256"),                       // a number beyond a byte
        array_of(kMagic + blob, "-1"),
        array_of(kMagic + blob, "1.0"),
        array_of(kMagic + blob, "\"7\""),
        array_of(blob, "0"),                                  // no header inside the array
        "{\"bytes\":[1,2,3]}",
        array_of(kMagic + blob, "0") + "x",                   // text after the array
    };
    for (const std::string& content : cases) {
        write_text(store.file_of("probe"), content);
        auto got = store.get("probe");
        ASSERT_FALSE(got) << content;
        EXPECT_EQ(got.error().kind, Kind::Corrupt) << content;
        EXPECT_EQ(file_text("probe"), content);
    }
}

// Fails a put at each step in turn. The steps up to the flush are reported as Io and the replacing
// move as System. In all cases the old value must stay readable and no temporary may remain.
TEST_F(FileStoreTest, AFailedPutKeepsTheOldValueAndLeavesNoTemporary) {
    struct Case {
        FailingOps::Step step;
        Kind kind;
    };
    const Case cases[] = {
        {FailingOps::Step::Folder, Kind::Io},  {FailingOps::Step::Create, Kind::Io},
        {FailingOps::Step::Write, Kind::Io},   {FailingOps::Step::Flush, Kind::Io},
        {FailingOps::Step::Replace, Kind::System},
    };
    ASSERT_TRUE(store.put("k", bytes_of("old")));
    // The name holds a random UUID of version 4: the third group starts with 4 and the fourth with
    // 8, 9, a or b.
    const std::regex temporary(R"(\.corvent-sec-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.tmp)");
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        FailingOps ops(c.step);
        DpapiFileStore failing{folder, test::machine_protector(), ops};
        auto put = failing.put("k", bytes_of("new"));
        ASSERT_FALSE(put);
        EXPECT_EQ(put.error().kind, c.kind);
        EXPECT_FALSE(put.error().message.empty());
        if (c.step == FailingOps::Step::Replace) {
            // The Windows error code is shown in its HRESULT form: error 5 becomes 0x80070005.
            EXPECT_EQ(put.error().message, "Access is denied. (0x80070005)");
        }
        // Read through the fixture's store, which does not use the failing operations.
        EXPECT_EQ(text_of(*store.get("k")), "old");
        EXPECT_EQ(folder_entries(), std::vector<std::string>{"k.secret"});
        // When the folder step fails, create_new is not reached and no name is recorded. In the
        // other cases exactly one temporary is made, so a failed step is not retried under a
        // second name.
        if (c.step != FailingOps::Step::Folder) {
            ASSERT_EQ(ops.temporaries().size(), 1u);
            EXPECT_TRUE(std::regex_match(ops.temporaries()[0], temporary)) << ops.temporaries()[0];
        }
    }
}

TEST_F(FileStoreTest, AFailedProtectionIsASystemErrorAndWritesNothing) {
    ASSERT_TRUE(store.put("k", bytes_of("old")));
    RefusingProtector refusing;
    DpapiFileStore failing{folder, refusing};
    auto put = failing.put("k", bytes_of("new"));
    ASSERT_FALSE(put);
    // Error 87 is 0x57 in hexadecimal, hence 0x80070057. The whole error is compared, so kind and
    // message are both fixed.
    EXPECT_EQ(put.error(), SecretStoreError::of(Kind::System, "The parameter is incorrect. (0x80070057)"));
    EXPECT_EQ(text_of(*store.get("k")), "old");
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"k.secret"});
}

TEST_F(FileStoreTest, OtherSystemErrorsAreIoAndAMissingFolderIsNotFound) {
    EXPECT_EQ(store.get("k").error().kind, Kind::NotFound) << "the folder does not exist yet";
    EXPECT_EQ(store.remove("k").error().kind, Kind::NotFound);
    // Something exists under the file's name but cannot be read as a file, which must not be
    // mistaken for an absent key.
    std::filesystem::create_directories(folder / "k.secret");  // a folder where the file belongs
    auto got = store.get("k");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, Kind::Io);
    EXPECT_FALSE(got.error().message.empty());
    // The remove must fail as well and leave the folder in place, as the last check confirms.
    EXPECT_EQ(store.remove("k").error().kind, Kind::Io);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "k.secret"));
}

}  // namespace
}  // namespace corvent::runtime
