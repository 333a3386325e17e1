/*
 * Exercises JournalStore on real files in a temporary directory, with RecordingFiles able to make
 * chosen steps fail. The store holds a journal in memory together with the bytes it last read or
 * wrote, and checks those bytes against the disk before it replaces or deletes the file. CreateNew
 * writes straight to the final path, while Replace goes through a temporary and a rename. The
 * tests watch disk, journal and remembered bytes together, along with the recovery and foreign
 * marks that load() sets, because a refused or failed step must not lose what the store knew.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "corvent/testing/temp_dir.hpp"
#include "corvent/tun/journal_store.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace corvent::tun {
namespace {

using corvent::testing::read_text;
using corvent::testing::TempDir;
using corvent::testing::write_text;

// The real file system, with chosen steps made to fail and every temporary
// name that was used recorded.
class RecordingFiles final : public JournalFiles {
public:
    // The false in the error makes the store treat the file as present but unreadable. That
    // differs from a missing file, which load() reports as plain false without an error.
    std::expected<std::string, FileReadError> read(const std::filesystem::path& path) override {
        if (fail_read) return std::unexpected(FileReadError{false, OsError{5, "Access is denied."}});
        return system_journal_files().read(path);
    }
    bool exists(const std::filesystem::path& path) override { return system_journal_files().exists(path); }
    std::expected<void, CreateFileError> create_new(const std::filesystem::path& path, std::string_view bytes) override {
        // Recorded before any step can fail, so failed attempts are listed too, and so are
        // journals created at their final path.
        created.push_back(path);
        // An empty file is really created before the error is returned, as when a disk fills up
        // after the open. This gives the store a leftover to deal with, and the true in the error
        // goes with that leftover.
        if (fail_create_after_open) {
            (void)system_journal_files().create_new(path, "");
            return std::unexpected(CreateFileError{true, OsError{112, "There is not enough space on the disk."}});
        }
        return system_journal_files().create_new(path, bytes);
    }
    std::expected<void, OsError> replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        // Fails before touching the disk, so both the temporary and the old journal are still
        // there when the store handles the error.
        if (fail_replace) return std::unexpected(OsError{32, "The process cannot access the file."});
        return system_journal_files().replace(from, to);
    }
    std::expected<void, OsError> remove(const std::filesystem::path& path) override {
        if (fail_remove) return std::unexpected(OsError{32, "The process cannot access the file."});
        return system_journal_files().remove(path);
    }

    bool fail_read = false;
    bool fail_create_after_open = false;
    bool fail_replace = false;
    bool fail_remove = false;
    std::vector<std::filesystem::path> created;
};

// The remaining fields are fixed, so two calls with the same id serialize to the same bytes and
// tests can compare a file with a freshly built journal.
TunJournal journal_with_session(std::string session_id) {
    TunJournal j;
    j.session_id = std::move(session_id);
    j.owner_pid = 4242;
    j.owner_creation_time = 1;
    j.created_at_unix_ms = 2;
    return j;
}

// The leading :: is needed because a plain testing:: would find corvent::testing from inside this
// namespace.
class JournalStoreTest : public ::testing::Test {
protected:
    // Members are initialised in this order: path is built from dir, and store takes path and
    // files. Destruction runs the other way, so the directory outlives the store.
    TempDir dir;
    RecordingFiles files;
    std::filesystem::path path = dir / "tun-journal.json";
    JournalStore store{path, files, 4242};

    // Sets the journal in memory only. The store has no remembered bytes until a write or a load
    // succeeds.
    void hold(std::string session_id = "own") { store.journal() = journal_with_session(std::move(session_id)); }
};

TEST_F(JournalStoreTest, CreatesThenReplacesThroughNumberedTemporaries) {
    hold();
    ASSERT_TRUE(store.write(WriteMode::CreateNew));
    EXPECT_EQ(read_text(path), store.journal()->serialize());
    EXPECT_EQ(store.journal_bytes(), store.journal()->serialize());

    store.journal()->phase = JournalPhase::Active;
    ASSERT_TRUE(store.write(WriteMode::Replace));
    store.journal()->phase = JournalPhase::Restoring;
    ASSERT_TRUE(store.write(WriteMode::Replace));
    EXPECT_EQ(read_text(path), store.journal()->serialize());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"tun-journal.json"});

    // Same process id, a fresh counter value each time.
    ASSERT_EQ(files.created.size(), 3u);
    // Entry 0 is the journal itself, which CreateNew wrote without a temporary, so the two
    // temporaries are entries 1 and 2.
    const std::string first = files.created[1].filename().string();
    const std::string second = files.created[2].filename().string();
    EXPECT_TRUE(first.starts_with("tun-journal.4242.") && first.ends_with(".tmp")) << first;
    EXPECT_TRUE(second.starts_with("tun-journal.4242.") && second.ends_with(".tmp")) << second;
    EXPECT_NE(first, second);
    // A temporary beside the journal keeps the rename within one directory, and so on one volume.
    EXPECT_EQ(files.created[1].parent_path(), dir.path());
}

TEST_F(JournalStoreTest, TemporaryNameReplacesTheExtension) {
    // The .json is dropped, then process id 4242, counter 7 and .tmp are appended.
    EXPECT_EQ(store.temporary_path(7), dir / "tun-journal.4242.7.tmp");
}

TEST_F(JournalStoreTest, CreateNewRefusesAnyExistingFile) {
    write_text(path, "someone else's");
    hold();
    auto written = store.write(WriteMode::CreateNew);
    ASSERT_FALSE(written);
    // The system's wording differs between platforms, so the test checks the shape of the message
    // and the code at its end.
    EXPECT_TRUE(written.error().message.ends_with(")")) << written.error().message;
    EXPECT_NE(written.error().message.find(" (os error "), std::string::npos);
    EXPECT_EQ(read_text(path), "someone else's");
    // A failed write must not leave bytes remembered, or a later Replace could take the other file
    // for the store's own.
    EXPECT_FALSE(store.journal_bytes());
}

TEST_F(JournalStoreTest, ReplaceRefusesAFileChangedByAnotherProcess) {
    hold();
    ASSERT_TRUE(store.write(WriteMode::CreateNew));
    const auto known = store.journal_bytes();
    write_text(path, "rewritten elsewhere");
    auto written = store.write(WriteMode::Replace);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, kJournalChangedText);
    EXPECT_EQ(read_text(path), "rewritten elsewhere");
    // The old bytes stay remembered, so the foreign content is not adopted and a repeated Replace
    // would still see a mismatch.
    EXPECT_EQ(store.journal_bytes(), known);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"tun-journal.json"});
}

TEST_F(JournalStoreTest, ReplaceRefusesAVanishedFileItRemembers) {
    hold();
    ASSERT_TRUE(store.write(WriteMode::CreateNew));
    std::filesystem::remove(path);
    // Remembered bytes mean that a file should be there. Writing anyway would bring back a journal
    // that something else has removed.
    EXPECT_EQ(store.write(WriteMode::Replace).error().message, kJournalChangedText);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The file was neither loaded nor written by this store, so there are no bytes to compare it with
// and its presence alone is enough to refuse.
TEST_F(JournalStoreTest, ReplaceRefusesAFileItHasNoRecordOf) {
    write_text(path, "{}");
    hold();
    EXPECT_EQ(store.write(WriteMode::Replace).error().message, kJournalChangedText);
    EXPECT_EQ(read_text(path), "{}");
}

TEST_F(JournalStoreTest, ReplaceRefusesWhenTheKnownFileCannotBeRead) {
    hold();
    ASSERT_TRUE(store.write(WriteMode::CreateNew));
    // The file on disk is still the store's own, but without a read that cannot be confirmed, so
    // Replace has to refuse.
    files.fail_read = true;
    EXPECT_EQ(store.write(WriteMode::Replace).error().message, kJournalChangedText);
}

TEST_F(JournalStoreTest, WithoutKnownBytesOnlyAnAbsentFileMayBeReplacedOrDeleted) {
    hold();
    files.fail_read = true;  // something is there that cannot be read
    EXPECT_EQ(store.write(WriteMode::Replace).error().message, kJournalChangedText);
    EXPECT_EQ(store.remove().error().message, kJournalUnconfirmedText);
    // The refusal comes before a temporary is created, so there is nothing to clean up.
    EXPECT_TRUE(files.created.empty());

    files.fail_read = false;  // nothing there: the journal goes in through a temporary
    ASSERT_TRUE(store.write(WriteMode::Replace));
    EXPECT_EQ(read_text(path), store.journal()->serialize());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"tun-journal.json"});
}

TEST_F(JournalStoreTest, FailedRenameRemovesTheTemporaryAndKeepsTheKnownBytes) {
    hold();
    ASSERT_TRUE(store.write(WriteMode::CreateNew));
    const auto known = store.journal_bytes();
    // Memory now says Active while the disk holds the earlier phase, so the checks below can tell
    // the old bytes from the new ones.
    store.journal()->phase = JournalPhase::Active;
    files.fail_replace = true;
    auto written = store.write(WriteMode::Replace);
    ASSERT_FALSE(written);
    // Messages are built from the system text followed by the code in brackets, here 32.
    EXPECT_EQ(written.error().message, "The process cannot access the file. (os error 32)");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"tun-journal.json"});
    EXPECT_EQ(store.journal_bytes(), known);
    EXPECT_EQ(read_text(path), *known);
}

TEST_F(JournalStoreTest, FailedTemporaryWriteIsTakenAwayButAFailedCreateNewJournalStays) {
    hold();
    ASSERT_TRUE(store.write(WriteMode::CreateNew));
    // The same failure hits both modes below. Replace takes its half-written temporary away, while
    // CreateNew leaves the file at the final path.
    files.fail_create_after_open = true;
    auto replaced = store.write(WriteMode::Replace);
    EXPECT_EQ(replaced.error().message, "There is not enough space on the disk. (os error 112)");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"tun-journal.json"});

    JournalStore other(dir / "other" / "tun-journal.json", files, 4242);
    // The directory must exist before the write, or the file could not be created and the last
    // check would find nothing.
    std::filesystem::create_directories(dir / "other");
    other.journal() = journal_with_session("x");
    EXPECT_FALSE(other.write(WriteMode::CreateNew));
    EXPECT_TRUE(std::filesystem::exists(dir / "other" / "tun-journal.json"));
}

TEST_F(JournalStoreTest, DeleteRemovesOnlyTheKnownBytesAndClearsState) {
    hold();
    ASSERT_TRUE(store.write(WriteMode::CreateNew));
    write_text(path, "changed");
    auto refused = store.remove();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kJournalUnconfirmedText);
    EXPECT_EQ(read_text(path), "changed");
    // A refusal keeps the journal in memory, and state is cleared after a deletion that succeeded.
    EXPECT_TRUE(store.journal());

    std::filesystem::remove(path);
    EXPECT_EQ(store.remove().error().message, kJournalUnconfirmedText);  // vanished but remembered
}

TEST_F(JournalStoreTest, DeleteOfALoadedForeignJournalClearsEverything) {
    write_text(path, journal_with_session("theirs").serialize());
    // Loading remembers the bytes, which is what later lets remove() recognise the file. The store
    // held no journal of its own before, so the loaded one counts as foreign.
    ASSERT_EQ(store.load(), true);
    EXPECT_TRUE(store.needs_recovery());
    EXPECT_TRUE(store.journal_foreign());
    ASSERT_TRUE(store.remove());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(store.journal());
    EXPECT_FALSE(store.journal_bytes());
    EXPECT_FALSE(store.needs_recovery());
    EXPECT_FALSE(store.journal_foreign());
}

TEST_F(JournalStoreTest, FailedRemovalChangesNothing) {
    hold();
    ASSERT_TRUE(store.write(WriteMode::CreateNew));
    files.fail_remove = true;
    EXPECT_EQ(store.remove().error().message, "The process cannot access the file. (os error 32)");
    // Journal and bytes are both kept, since the file is still there and a later attempt needs the
    // bytes to confirm it.
    EXPECT_TRUE(store.journal());
    EXPECT_TRUE(store.journal_bytes());
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(JournalStoreTest, MissingFileLoadsAsNothingWithoutTouchingRecovery) {
    // Comparing with false also rules out an error, because an expected that holds an error does
    // not equal any value.
    EXPECT_EQ(store.load(), false);
    EXPECT_FALSE(store.needs_recovery());
    EXPECT_FALSE(store.journal());
}

TEST_F(JournalStoreTest, UnreadableFileSetsRecovery) {
    write_text(path, "x");
    files.fail_read = true;
    auto loaded = store.load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, "Access is denied. (os error 5)");
    EXPECT_TRUE(store.needs_recovery());
}

// Another program may have put anything at the path; what is larger than any
// journal is refused without being read, with the system's own error.
TEST_F(JournalStoreTest, AFileLargerThanAnyJournalFailsWithTheSystemsTooLargeError) {
#ifdef _WIN32
    const std::uint32_t too_large = ERROR_FILE_TOO_LARGE;
#else
    const std::uint32_t too_large = EFBIG;
#endif
    // The limit itself is still allowed: a file of exactly kMaxJournalFileBytes is read and fails
    // on its content, while one byte more fails on its size.
    const struct {
        std::uint64_t size;
        std::string message;
    } cases[] = {
        {kMaxJournalFileBytes, std::string(kJournalCorruptText)},  // read, then found to be no journal
        {kMaxJournalFileBytes + 1, os_error_from_code(too_large).with_code()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // A new store for each size, because the first failed load leaves the recovery mark set
        // and would hide a missing one in the second pass.
        JournalStore fresh{path, files, 4242};
        // resize_file needs an existing file to work on.
        write_text(path, "");
        std::filesystem::resize_file(path, c.size);  // sparse: zero bytes that take no disk space
        auto loaded = fresh.load();
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message, c.message);
        EXPECT_TRUE(fresh.needs_recovery());
        EXPECT_FALSE(fresh.journal());
    }
}

TEST_F(JournalStoreTest, InvalidFilesFailWithTheirTextsAndKeepTheStateInMemory) {
    hold();
    ASSERT_TRUE(store.write(WriteMode::CreateNew));
    const auto known = store.journal_bytes();

    // A complete journal with schema version 2 is reported as invalid. The later text has version
    // 3 but lacks the other fields, and is reported as corrupt.
    TunJournal old_version = journal_with_session("own");
    old_version.schema_version = 2;
    write_text(path, old_version.serialize());
    EXPECT_EQ(store.load().error().message, kJournalInvalidText);
    write_text(path, "{\"schema_version\":3}");
    EXPECT_EQ(store.load().error().message, kJournalCorruptText);

    EXPECT_TRUE(store.needs_recovery());
    // The bytes from before the failed loads are kept, so they do not match the file now on disk
    // and a Replace would refuse to overwrite it.
    EXPECT_EQ(store.journal_bytes(), known);
    EXPECT_EQ(store.journal()->session_id, "own");
}

TEST_F(JournalStoreTest, ReloadingTheOwnJournalStaysOwn) {
    hold("own");
    ASSERT_TRUE(store.write(WriteMode::CreateNew));
    ASSERT_EQ(store.load(), true);
    EXPECT_FALSE(store.journal_foreign());
    // A different session id on disk makes it foreign, and it stays so.
    write_text(path, journal_with_session("theirs").serialize());
    ASSERT_EQ(store.load(), true);
    EXPECT_TRUE(store.journal_foreign());
    // The same foreign journal is loaded a second time. Its session id was already seen by the
    // load before, and that match must not turn it into an own journal.
    write_text(path, journal_with_session("theirs").serialize());
    ASSERT_EQ(store.load(), true);
    EXPECT_TRUE(store.journal_foreign());
    EXPECT_EQ(store.journal_bytes(), journal_with_session("theirs").serialize());
}

// Replace depends on this for its temporary names: within one process the id part is the same, so
// the counter alone keeps two names apart.
TEST(ProcessCounter, NeverRepeatsAValue) {
    const std::uint64_t a = next_counter_value();
    const std::uint64_t b = next_counter_value();
    EXPECT_GT(b, a);
}

}  // namespace
}  // namespace corvent::tun
