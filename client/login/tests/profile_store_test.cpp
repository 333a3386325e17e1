/*
 * Exercises the profile store on real temporary folders: committing a generation, switching to an
 * account-only record, clearing, and sweeping leftovers. A commit prepares a staging folder, moves
 * it under generations and then writes the pointer file that says which generation is in use, so
 * the tests mostly ask what the pointer names and which folders remain. Failures come from
 * FailingOps, which breaks one chosen file step, or from a folder placed where a file should be.
 * Ages come from a clock or time passed in, so no test has to wait.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "corvent/base/atomic_json_file.hpp"
#include "corvent/login/profile_store.hpp"
#include "corvent/testing/temp_dir.hpp"

namespace corvent::login {
namespace profile_store_test_cases {
namespace {

namespace fs = std::filesystem;
using corvent::testing::read_text;
using corvent::testing::TempDir;
using corvent::testing::write_text;

const LoginError kStorage = LoginError::of(LoginError::Kind::Storage);

// Names and node count are fixed, so two records built from the same generation and usage compare
// equal.
ProfileMetadata metadata(std::string generation, std::optional<auth::SubscriptionUsage> usage = std::nullopt) {
    return ProfileMetadata{std::move(generation), "Account", "Sub", 3, std::move(usage)};
}

auth::SubscriptionUsage some_usage() {
    return auth::SubscriptionUsage{10, 20, 300, auth::Expiry::epoch_seconds(1900000000)};
}

// A missing pointer and one that does not parse both give nullopt, so a test that needs the
// difference has to look at the file itself.
std::optional<std::string> pointer(const fs::path& folder) {
    auto read = files::read_json_file<CurrentPointer>(folder / "current.json");
    if (!read) return std::nullopt;
    return read->generation;
}

// Directory order is unspecified, so the names are sorted for comparison. A folder that is missing
// or cannot be read gives an empty list, not an error.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A folder where a file is expected: deleting that name fails, on every system.
void block_with_folder(const fs::path& path) {
    fs::create_directories(path);
    // The file inside matters: an empty folder could be deleted like a file.
    write_text(path / "inside", "x");
}

// The real file system, with one chosen step failing.
class FailingOps final : public files::AtomicWriteOps {
public:
    // ProfileFile is the opening of a file through create_or_empty and RecordFile the opening
    // through create_new. Write and Flush count for files of the first sort, as those are the ones
    // that get wrapped.
    enum class Step { None, Folder, ProfileFile, Write, Flush, RecordFile, Replace };
    // Fails the `nth` (from 1) use of `step`.
    FailingOps(Step step, int nth = 1) : step_(step), nth_(nth) {}

    std::expected<void, OsError> create_directories(const fs::path& folder) override {
        // The check comes before the real call, so a failing step leaves nothing behind on disk.
        if (hit(Step::Folder)) return fail("CreateDirectoryW");
        return files::system_write_ops().create_directories(folder);
    }
    std::expected<std::unique_ptr<files::TempFileHandle>, OsError> create_new(const fs::path& path) override {
        if (hit(Step::RecordFile)) return fail("CreateFileW");
        // The real handle is returned unwrapped, so writing and flushing these files neither fails
        // on purpose nor uses up the count.
        return files::system_write_ops().create_new(path);
    }
    std::expected<std::unique_ptr<files::TempFileHandle>, OsError> create_or_empty(const fs::path& path) override {
        if (hit(Step::ProfileFile)) return fail("CreateFileW");
        auto inner = files::system_write_ops().create_or_empty(path);
        // A real failure is passed on as it is; there is no handle to wrap.
        if (!inner) return inner;
        return std::make_unique<File>(std::move(*inner), *this);
    }
    std::expected<void, OsError> replace(const fs::path& temporary, const fs::path& target) override {
        if (hit(Step::Replace)) return fail("MoveFileExW");
        return files::system_write_ops().replace(temporary, target);
    }
    // Removal has no failing step, so the store's cleanup after a failure works on the real files.
    void remove(const fs::path& path) override { files::system_write_ops().remove(path); }

private:
    // Forwards to the real handle, but asks the owning FailingOps first whether this write or
    // flush is the one to fail.
    class File final : public files::TempFileHandle {
    public:
        File(std::unique_ptr<files::TempFileHandle> inner, FailingOps& ops) : inner_(std::move(inner)), ops_(ops) {}
        std::expected<void, OsError> write_all(std::span<const char> data) override {
            if (ops_.hit(Step::Write)) return ops_.fail("WriteFile");
            return inner_->write_all(data);
        }
        std::expected<void, OsError> flush() override {
            if (ops_.hit(Step::Flush)) return ops_.fail("FlushFileBuffers");
            return inner_->flush();
        }
        void close() override { inner_->close(); }

    private:
        std::unique_ptr<files::TempFileHandle> inner_;
        // A reference, so that the count is shared; the FailingOps has to outlive the files it
        // opened.
        FailingOps& ops_;
    };

    // The count goes down only when the step matches, because && skips the decrement otherwise.
    // With nth 3, two uses pass (3 to 2, 2 to 1) and the third reaches 0 and fails; later uses go
    // below 0 and pass again.
    bool hit(Step step) { return step == step_ && --nth_ == 0; }
    std::unexpected<OsError> fail(const char* call) { return std::unexpected(OsError{5, "Access is denied.", call}); }

    Step step_;
    int nth_;
};

TEST(FileProfileStore, CommitWritesAGenerationAndPointsAtIt) {
    TempDir data;
    const fs::path folder = data / "profiles";
    FileProfileStore store(folder);
    // The largest profile a reader accepts, with bytes a text conversion would change.
    std::string text(8388608, 'a');
    // The count of 6 is needed because the bytes include a NUL. It takes the line break, the three
    // bytes of one Chinese character and the NUL, and leaves out the z. Six bytes replace six, so
    // the text stays at 8388608 bytes, which is 8 MiB.
    text.replace(0, 6, "\r\n\xe4\xb8\xad\0z", 6);

    ASSERT_TRUE(store.commit_generation(text, metadata("gen-1", some_usage())));

    EXPECT_EQ(pointer(folder), "gen-1");
    EXPECT_EQ(read_text(folder / "generations" / "gen-1" / "mihomo.yaml"), text);
    auto read = files::read_json_file<ProfileMetadata>(folder / "generations" / "gen-1" / "metadata.json");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, metadata("gen-1", some_usage()));
    // The full listing also shows that no staging folder or temporary file was left behind.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"current.json", "generations"}));
    EXPECT_EQ(names_in(folder / "generations" / "gen-1"), (std::vector<std::string>{"metadata.json", "mihomo.yaml"}));
}

TEST(FileProfileStore, ExistingGenerationFolderIsNeverReplaced) {
    TempDir data;
    const fs::path folder = data / "profiles";
    FileProfileStore store(folder);
    ASSERT_TRUE(store.commit_generation("first", metadata("gen-1")));
    // An empty folder is what a plain POSIX rename would replace.
    for (const char* existing : {"gen-1", "gen-2"}) {
        // For gen-1 this changes nothing, as the folder is there with its files; for gen-2 it
        // makes an empty one. Both must block the commit.
        fs::create_directories(folder / "generations" / existing);
        EXPECT_EQ(store.commit_generation("second", metadata(existing)), std::unexpected(kStorage)) << existing;
        // The pointer must not move to gen-2, even though a folder of that name exists.
        EXPECT_EQ(pointer(folder), "gen-1") << existing;
        EXPECT_FALSE(fs::exists(folder / (std::string(".staging-") + existing))) << existing;
    }
    EXPECT_EQ(read_text(folder / "generations" / "gen-1" / "mihomo.yaml"), "first");
    EXPECT_TRUE(fs::is_empty(folder / "generations" / "gen-2"));
}

TEST(FileProfileStore, CommitRefusesGenerationIdsThatAreNotPlainNames) {
    TempDir data;
    FileProfileStore store(data / "profiles");
    // The id becomes part of a path, so separators, dots and the empty string are refused. The
    // last entry is one character over the limit of 64; an id of exactly 64 is accepted at the
    // end.
    const std::vector<std::string> refused{"", "..", "../x", "a/b", "a\\b", "a.b", std::string(65, 'a')};
    for (const std::string& id : refused) {
        EXPECT_EQ(store.commit_generation("text", metadata(id)), std::unexpected(kStorage)) << id;
    }
    // This is where "../x" would lead if it were resolved from the store's folder.
    EXPECT_FALSE(fs::exists(data / "x"));
    EXPECT_TRUE(store.commit_generation("text", metadata(std::string(64, 'a'))));
}

TEST(FileProfileStore, FailedCommitLeavesThePreviousGenerationInUse) {
    using Step = FailingOps::Step;
    struct Case {
        const char* name;
        Step step;
        int nth;
        bool generation_left;  // the pointer failed after the folder was moved into place
    };
    // The numbers follow the order of calls within one commit: the generations folder is the third
    // create_directories, and the pointer is the second replace, after the metadata's. Moving the
    // finished staging folder is not among the counted replaces. A change to the order of the
    // store's steps means that these numbers have to change with it.
    const Case cases[] = {
        {"staging folder", Step::Folder, 1, false},    {"profile file", Step::ProfileFile, 1, false},
        {"profile write", Step::Write, 1, false},      {"profile flush", Step::Flush, 1, false},
        {"metadata file", Step::RecordFile, 1, false}, {"metadata replace", Step::Replace, 1, false},
        {"generations folder", Step::Folder, 3, false}, {"pointer", Step::Replace, 2, true},
    };
    for (const Case& c : cases) {
        TempDir data;
        const fs::path folder = data / "profiles";
        // The first commit uses the real operations, so the counting below starts with the second
        // one.
        ASSERT_TRUE(FileProfileStore(folder).commit_generation("old", metadata("gen-1")));
        FailingOps ops(c.step, c.nth);
        FileProfileStore store(folder, ops);

        EXPECT_EQ(store.commit_generation("new", metadata("gen-2")), std::unexpected(kStorage)) << c.name;
        // Whichever step fails, the pointer still names the old generation, since writing the
        // pointer is the last of the steps listed.
        EXPECT_EQ(pointer(folder), "gen-1") << c.name;
        EXPECT_FALSE(fs::exists(folder / ".staging-gen-2")) << c.name;
        // When the pointer itself fails, the new folder stays in place with nothing pointing at
        // it.
        EXPECT_EQ(fs::exists(folder / "generations" / "gen-2"), c.generation_left) << c.name;
    }
}

TEST(FileProfileStore, CommitRemovesTheAccountOnlyRecord) {
    TempDir data;
    const fs::path folder = data / "profiles";
    FileProfileStore store(folder);
    ASSERT_TRUE(store.save_account_only(AccountOnlyMetadata{"Account", "Sub", std::nullopt}));
    ASSERT_TRUE(fs::exists(folder / "account_only.json"));

    ASSERT_TRUE(store.commit_generation("text", metadata("gen-1")));
    // The account-only record has to go, otherwise the folder would describe two sessions at once.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"current.json", "generations"}));
}

TEST(FileProfileStore, RecordsAreWrittenWithEveryMember) {
    TempDir data;
    const fs::path folder = data / "profiles";
    FileProfileStore store(folder);
    ASSERT_TRUE(store.commit_generation("text", metadata("gen-1")));
    // The exact text is compared: members in this order, two spaces of indent, no final line
    // break, and a missing usage written as null instead of being left out.
    EXPECT_EQ(read_text(folder / "generations" / "gen-1" / "metadata.json"),
              "{\n  \"generation\": \"gen-1\",\n  \"displayName\": \"Account\",\n  \"profileName\": \"Sub\",\n"
              "  \"nodeCount\": 3,\n  \"usage\": null\n}");
    EXPECT_EQ(read_text(folder / "current.json"), "{\n  \"generation\": \"gen-1\"\n}");
    ASSERT_TRUE(store.save_account_only(AccountOnlyMetadata{"Account", "Sub", std::nullopt}));
    EXPECT_EQ(read_text(folder / "account_only.json"),
              "{\n  \"displayName\": \"Account\",\n  \"profileName\": \"Sub\",\n  \"usage\": null\n}");
}

TEST(ProfileRecords, ReadTheirMembersStrictly) {
    struct Case {
        const char* text;
        bool reads;
    };
    // Unknown members are ignored and usage may be null or absent, but a missing name, a wrong
    // type, a repeated member or an array in place of the object makes the whole record
    // unreadable.
    const Case cases[] = {
        {R"({"displayName": "a", "profileName": "b"})", true},  // usage is optional
        {R"({"displayName": "a", "profileName": "b", "usage": null, "extra": 1})", true},
        {R"({"displayName": "a", "profileName": "b", "usage": {"uploadBytes": 1, "downloadBytes": 2,
            "totalBytes": 3, "expiresAt": null}})", true},
        {R"({"displayName": "a"})", false},
        {R"({"displayName": "a", "profileName": 7})", false},
        {R"({"displayName": "a", "displayName": "c", "profileName": "b"})", false},
        {R"({"displayName": "a", "profileName": "b", "usage": "lots"})", false},
        {R"(["a", "b"])", false},
    };
    for (const Case& c : cases) {
        TempDir data;
        write_text(data / "record.json", c.text);
        EXPECT_EQ(files::read_json_file<AccountOnlyMetadata>(data / "record.json").has_value(), c.reads) << c.text;
    }
    // A node count below zero is not clamped to zero; the read fails as a whole.
    TempDir data;
    write_text(data / "metadata.json", R"({"generation": "g", "displayName": "a", "profileName": "b",
        "nodeCount": -1})");
    EXPECT_FALSE(files::read_json_file<ProfileMetadata>(data / "metadata.json"));
}

TEST(FileProfileStore, AccountOnlyRecordReplacesThePointer) {
    TempDir data;
    const fs::path folder = data / "profiles";
    FileProfileStore store(folder);
    ASSERT_TRUE(store.commit_generation("text", metadata("gen-1")));
    const AccountOnlyMetadata record{"Account", "Sub", some_usage()};

    ASSERT_TRUE(store.save_account_only(record));
    // With the pointer gone, the generation committed above is no longer in use, whether or not
    // its folder is still on disk.
    EXPECT_FALSE(fs::exists(folder / "current.json"));
    auto read = files::read_json_file<AccountOnlyMetadata>(folder / "account_only.json");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, record);
}

TEST(FileProfileStore, AccountOnlyRecordFailuresKeepTheSessionThatWasThere) {
    const AccountOnlyMetadata record{"Account", "Sub", std::nullopt};
    {
        // The record cannot be written: the committed profile stays in use.
        TempDir data;
        const fs::path folder = data / "profiles";
        ASSERT_TRUE(FileProfileStore(folder).commit_generation("text", metadata("gen-1")));
        // The first replace of this call is the one that puts the record in place, so it fails
        // before the pointer is touched.
        FailingOps ops(FailingOps::Step::Replace);
        EXPECT_EQ(FileProfileStore(folder, ops).save_account_only(record), std::unexpected(kStorage));
        EXPECT_EQ(pointer(folder), "gen-1");
        EXPECT_FALSE(fs::exists(folder / "account_only.json"));
    }
    {
        // The pointer cannot be removed: the record written first is taken away again.
        TempDir data;
        const fs::path folder = data / "profiles";
        // A non-empty folder under the pointer's name lets the record be written but makes the
        // removal of the pointer fail.
        block_with_folder(folder / "current.json");
        EXPECT_EQ(FileProfileStore(folder).save_account_only(record), std::unexpected(kStorage));
        EXPECT_FALSE(fs::exists(folder / "account_only.json"));
        // The failed removal must not have emptied the folder either.
        EXPECT_TRUE(fs::exists(folder / "current.json" / "inside"));
    }
}

TEST(FileProfileStore, ClearRemovesEverySessionFileAndProfile) {
    TempDir data;
    const fs::path folder = data / "profiles";
    FileProfileStore store(folder);
    // Clearing a store whose folder was never created counts as success, so a repeated sign-out is
    // no error.
    EXPECT_TRUE(store.clear());  // nothing there at all

    ASSERT_TRUE(store.commit_generation("one", metadata("gen-1")));
    ASSERT_TRUE(store.commit_generation("two", metadata("gen-2")));
    // Written by hand, because a commit would have removed the record and saving one would have
    // removed the pointer; clear has to cope with both being present.
    write_text(folder / "account_only.json", "{}");
    fs::create_directories(folder / ".staging-gen-3");
    write_text(folder / ".staging-gen-3" / "mihomo.yaml", "three");
    // A file the store does not know, to show that clear removes its own files and not the whole
    // folder.
    write_text(folder / "unrelated.txt", "kept");

    ASSERT_TRUE(store.clear());
    // The generations folder itself stays, but it is emptied.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"generations", "unrelated.txt"}));
    EXPECT_TRUE(names_in(folder / "generations").empty());
}

TEST(FileProfileStore, ClearThatCannotRemoveThePointerKeepsTheProfiles) {
    TempDir data;
    const fs::path folder = data / "profiles";
    FileProfileStore store(folder);
    ASSERT_TRUE(store.commit_generation("one", metadata("gen-1")));
    // The pointer file has to go first, since a folder cannot be created where a file already has
    // that name.
    fs::remove(folder / "current.json");
    block_with_folder(folder / "current.json");

    EXPECT_EQ(store.clear(), std::unexpected(kStorage));
    // The pointer is dealt with before the generations. In the other order, a failure here would
    // leave a pointer naming a profile that had already been deleted.
    EXPECT_TRUE(fs::exists(folder / "generations" / "gen-1" / "mihomo.yaml"));
}

// A file-system clock that runs `ahead` of the real one.
FileProfileStore::FileClock clock_ahead(std::chrono::minutes ahead) {
    // The clock is read on every call, and the offset is captured by value. Folders written just
    // now therefore look `ahead` old without any change to their timestamps.
    return [ahead] { return fs::file_time_type::clock::now() + ahead; };
}

TEST(FileProfileStore, CommitSweepsOnlyFoldersUnwrittenForTenMinutes) {
    struct Case {
        const char* name;
        std::chrono::minutes ahead;
        std::vector<std::string> generations_left;
        bool staging_left;
    };
    // At 11 minutes all the folders look older than the ten-minute limit. The commit of gen-4
    // still spares gen-4, which it has just pointed at, and gen-3, which was in use until then, so
    // gen-1 and gen-2 go together with the staging folder. At 9 minutes nothing has reached the
    // limit.
    const Case cases[] = {
        {"fresh leftovers may be another instance's commit", std::chrono::minutes(0),
         {"gen-1", "gen-2", "gen-3", "gen-4"}, true},
        {"nine minutes is not yet stale", std::chrono::minutes(9), {"gen-1", "gen-2", "gen-3", "gen-4"}, true},
        {"stale leftovers go; the current and the replaced one stay", std::chrono::minutes(11),
         {"gen-3", "gen-4"}, false},
    };
    for (const Case& c : cases) {
        TempDir data;
        const fs::path folder = data / "profiles";
        FileProfileStore plain(folder);
        // These commits run on the real clock, where everything is fresh, so none of them sweeps
        // an earlier generation away.
        for (const char* id : {"gen-1", "gen-2", "gen-3"}) ASSERT_TRUE(plain.commit_generation(id, metadata(id)));
        fs::create_directories(folder / ".staging-crashed");

        // The last commit alone sees the shifted clock, so any removal is its doing.
        ASSERT_TRUE(FileProfileStore(folder, files::system_write_ops(), clock_ahead(c.ahead))
                        .commit_generation("gen-4", metadata("gen-4")))
            << c.name;
        EXPECT_EQ(names_in(folder / "generations"), c.generations_left) << c.name;
        EXPECT_EQ(fs::exists(folder / ".staging-crashed"), c.staging_left) << c.name;
    }
}

TEST(FileProfileStore, StartUpSweepKeepsTheGenerationInUse) {
    // Taken before the folders are made, so they look slightly less than 11 minutes old, still
    // well past the limit of ten.
    const auto later = fs::file_time_type::clock::now() + std::chrono::minutes(11);
    {
        TempDir data;
        const fs::path folder = data / "profiles";
        FileProfileStore store(folder);
        for (const char* id : {"gen-1", "gen-2"}) ASSERT_TRUE(store.commit_generation(id, metadata(id)));
        fs::create_directories(folder / ".staging-x");
        // At the present time nothing is old enough, so both generations stay, including the one
        // no longer in use.
        store.sweep_stale(fs::file_time_type::clock::now());
        EXPECT_EQ(names_in(folder / "generations"), (std::vector<std::string>{"gen-1", "gen-2"}));

        store.sweep_stale(later);
        // Unlike the sweep after a commit, this one does not spare the generation that was
        // replaced last; gen-1 goes.
        EXPECT_EQ(names_in(folder / "generations"), std::vector<std::string>{"gen-2"});
        EXPECT_FALSE(fs::exists(folder / ".staging-x"));
    }
    {
        // Signed out or account-only: no generation is in use.
        TempDir data;
        const fs::path folder = data / "profiles";
        FileProfileStore store(folder);
        ASSERT_TRUE(store.commit_generation("x", metadata("gen-1")));
        // Saving the record removes the pointer, which leaves gen-1 as a leftover like any other.
        ASSERT_TRUE(store.save_account_only(AccountOnlyMetadata{"a", "b", std::nullopt}));
        store.sweep_stale(later);
        EXPECT_TRUE(names_in(folder / "generations").empty());
    }
    {
        // A pointer that does not read: generations are left for whoever can tell which one it meant.
        TempDir data;
        const fs::path folder = data / "profiles";
        FileProfileStore store(folder);
        ASSERT_TRUE(store.commit_generation("x", metadata("gen-1")));
        write_text(folder / "current.json", "{not json");
        fs::create_directories(folder / ".staging-y");
        store.sweep_stale(later);
        EXPECT_EQ(names_in(folder / "generations"), std::vector<std::string>{"gen-1"});
        // Staging folders do not depend on the pointer, so the stale one is removed even though
        // the pointer cannot be read.
        EXPECT_FALSE(fs::exists(folder / ".staging-y"));
    }
}

}  // namespace
}  // namespace profile_store_test_cases
}  // namespace corvent::login
