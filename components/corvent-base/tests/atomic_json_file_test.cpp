/*
 * Tests writing JSON files through a temporary and reading them back, on real files in a fresh
 * TempDir per case. FailingOps stands between the writer and system_write_ops, records the
 * temporary's path and fails one chosen step. The tests can then check that the target kept its
 * old text and that no temporary remains. Pointer is the sample type that goes through to_json on
 * writing and from_json on reading.
 */
#include <gtest/gtest.h>

#include <regex>

#include "corvent/base/atomic_json_file.hpp"
#include "corvent/testing/temp_dir.hpp"

namespace corvent::files {
namespace {

using corvent::testing::read_text;
using corvent::testing::TempDir;
using corvent::testing::write_text;
using json::Json;

struct Pointer {
    std::string generation;
    std::uint64_t counter = 0;

    Json to_json() const {
        Json v = Json::object();
        v["generation"] = generation;
        v["counter"] = counter;
        return v;
    }
    // A missing or unusable member ends the conversion with that member's message. Other members
    // are never looked at, which is why the extra.json case below can succeed.
    static std::expected<Pointer, std::string> from_json(const Json& v) {
        auto generation = json::get_string(v, "generation");
        if (!generation) return std::unexpected(generation.error().message);
        auto counter = json::get_u64(v, "counter");
        if (!counter) return std::unexpected(counter.error().message);
        return Pointer{*generation, *counter};
    }
};

// Delegates to the real file system and fails one chosen step.
class FailingOps final : public AtomicWriteOps {
public:
    // None fails nothing and leaves only the recording of the path.
    enum class Step { None, Create, Write, Flush, Replace };
    explicit FailingOps(Step step) : step_(step) {}

    std::expected<void, OsError> create_directories(const std::filesystem::path& folder) override {
        return system_write_ops().create_directories(folder);
    }
    std::expected<std::unique_ptr<TempFileHandle>, OsError> create_new(const std::filesystem::path& path) override {
        // Recorded before the attempt, so the name can be checked even when creation is made to
        // fail.
        created_ = path;
        // The real file is created even for Step::Create. The failure then leaves something on
        // disk for the writer to clean up, though it never received a handle.
        auto inner = system_write_ops().create_new(path);
        if (!inner) return inner;
        if (step_ == Step::Create) {
            // The file came into being, but opening it failed afterwards.
            return std::unexpected(OsError{5, "Access is denied."});
        }
        // The real handle is wrapped so that writing and flushing can fail later, after a
        // successful creation.
        return std::make_unique<File>(std::move(*inner), step_);
    }
    std::expected<std::unique_ptr<TempFileHandle>, OsError> create_or_empty(
        const std::filesystem::path& path) override {
        // Passed straight through: no failure is injected and created_ does not change.
        return system_write_ops().create_or_empty(path);
    }
    std::expected<void, OsError> replace(const std::filesystem::path& temporary,
                                         const std::filesystem::path& target) override {
        // The real replace is not called, so the finished temporary still exists when the writer
        // sees the error.
        if (step_ == Step::Replace) return std::unexpected(OsError{5, "Access is denied.", "MoveFileExW"});
        return system_write_ops().replace(temporary, target);
    }
    void remove(const std::filesystem::path& path) override { system_write_ops().remove(path); }

    const std::filesystem::path& created() const { return created_; }

private:
    class File final : public TempFileHandle {
    public:
        File(std::unique_ptr<TempFileHandle> inner, Step step) : inner_(std::move(inner)), step_(step) {}
        std::expected<void, OsError> write_all(std::span<const char> data) override {
            if (step_ == Step::Write) {
                // Leave part of the text behind, as a disk-full would.
                (void)inner_->write_all(data.first(data.size() / 2));
                return std::unexpected(OsError{112, "There is not enough space on the disk."});
            }
            return inner_->write_all(data);
        }
        std::expected<void, OsError> flush() override {
            // By now the whole text has been written, unlike in the Write case, where only half of
            // it has.
            if (step_ == Step::Flush) return std::unexpected(OsError{1117, "I/O device error."});
            return inner_->flush();
        }
        void close() override { inner_->close(); }

    private:
        std::unique_ptr<TempFileHandle> inner_;
        Step step_;
    };

    Step step_;
    std::filesystem::path created_;
};

TEST(AtomicJsonFile, WritesIndentedTextWithoutFinalLineBreakIntoNewFolders) {
    TempDir dir;
    // Neither "a" nor "b" exists yet, so the writer has to create both.
    const auto target = dir / "a" / "b" / "current.json";
    // The counter is 2^53 + 1, which a double cannot hold; a detour through floating point would
    // return 9007199254740992.
    ASSERT_TRUE(write_json_file_atomic(target, Pointer{"gen-1", 9007199254740993ull}).has_value());
    // The exact text also fixes the member order: "generation" comes first because it was inserted
    // first, where sorting would put "counter" ahead.
    EXPECT_EQ(read_text(target), "{\n  \"generation\": \"gen-1\",\n  \"counter\": 9007199254740993\n}");
    auto back = read_json_file<Pointer>(target);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->counter, 9007199254740993ull);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(target.parent_path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"current.json"}) << "no temporary may be left behind";
}

TEST(AtomicJsonFile, ReplacesAnExistingTarget) {
    TempDir dir;
    const auto target = dir / "state.json";
    // Old and new content share no member, so a merge instead of a replacement would show in the
    // comparison.
    write_text(target, "{\"old\": true}");
    ASSERT_TRUE(write_json_file_atomic(target, Json{{"new", 1}}).has_value());
    EXPECT_EQ(read_text(target), "{\n  \"new\": 1\n}");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"state.json"});
}

TEST(AtomicJsonFile, FailedStepLeavesTargetAndNoTemporary) {
    // Only a failed replace has a kind of its own; the earlier steps all report Io.
    const std::pair<FailingOps::Step, JsonFileError::Kind> cases[] = {
        {FailingOps::Step::Create, JsonFileError::Kind::Io},
        {FailingOps::Step::Write, JsonFileError::Kind::Io},
        {FailingOps::Step::Flush, JsonFileError::Kind::Io},
        {FailingOps::Step::Replace, JsonFileError::Kind::Replace},
    };
    for (auto [step, kind] : cases) {
        // Names the step in any failure message, since all four cases share the same checks.
        SCOPED_TRACE(static_cast<int>(step));
        TempDir dir;
        const auto target = dir / "current.json";
        write_text(target, "{\"keep\": 1}");
        FailingOps ops(step);
        auto result = write_json_file_atomic(target, Json{{"replace", 2}}, ops);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, kind);
        EXPECT_FALSE(result.error().message.empty());
        // The target must read exactly as before, and the listing after it shows that the
        // temporary was removed, whichever step failed.
        EXPECT_EQ(read_text(target), "{\"keep\": 1}");
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"current.json"});
        // The name is a hidden-style ".corvent-" plus a lower-case UUID and ".tmp". The pattern
        // insists on version digit 4 but leaves the variant digit open.
        EXPECT_TRUE(std::regex_match(ops.created().filename().string(),
                                     std::regex(R"(\.corvent-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}\.tmp)")))
            << ops.created();
    }
}

TEST(AtomicJsonFile, RealReplaceFailureOverAFolderIsReportedWithHresult) {
    TempDir dir;
    const auto target = dir / "occupied";
    // A folder with something in it cannot be replaced by a file, so the system's own replace
    // fails here without FailingOps.
    std::filesystem::create_directories(target / "inside");
    auto result = write_json_file_atomic(target, Json{{"x", 1}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, JsonFileError::Kind::Replace);
    // The message has to end with the code in brackets, as eight upper-case hex digits.
    EXPECT_TRUE(std::regex_search(result.error().message, std::regex(R"( \(0x[0-9A-F]{8}\)$)"))) << result.error().message;
    // The failed replace must leave the folder and its content in place.
    EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"occupied"});
}

TEST(AtomicJsonFile, FolderThatCannotBeCreatedIsIo) {
    TempDir dir;
    // "file" is a regular file, so no folder can be made beneath it.
    write_text(dir / "file", "x");
    auto result = write_json_file_atomic(dir / "file" / "sub" / "state.json", Json{{"x", 1}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, JsonFileError::Kind::Io);
    // It carries the system's own error: a code of this system with its message.
    ASSERT_TRUE(result.error().os_error.has_value());
    const OsError& error = *result.error().os_error;
    EXPECT_NE(error.code, 0u);
    // Compared with a fresh lookup of the same code instead of a fixed text, because system
    // messages differ between platforms and languages.
    EXPECT_EQ(error.message, os_error_from_code(error.code).message) << error.code;
    // For Io the message is the plain system text, without the code in brackets that a failed
    // replace adds.
    EXPECT_EQ(result.error().message, error.message);
}

TEST(AtomicJsonFile, SerializeFailureWritesNothing) {
    TempDir dir;
    // The byte 0xFF never occurs in UTF-8, so the string cannot be serialised. The empty folder
    // afterwards shows that not even a temporary was left.
    auto result = write_json_file_atomic(dir / "x.json", Json{{"bad", std::string("\xFF")}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, JsonFileError::Kind::Serialize);
    EXPECT_TRUE(dir.entries().empty());
}

TEST(AtomicJsonFile, ReadErrors) {
    TempDir dir;
    // An absent file is an error with the system's code attached, not an empty document.
    auto missing = read_json_text_file(dir / "absent.json");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, JsonFileError::Kind::Io);
    ASSERT_TRUE(missing.error().os_error.has_value());

    // The object itself is complete and valid; the text after it alone makes the file
    // unacceptable.
    write_text(dir / "trailing.json", "{\"generation\":\"g\",\"counter\":1} junk");
    EXPECT_EQ(read_json_file<Pointer>(dir / "trailing.json").error().kind, JsonFileError::Kind::Parse);

    // A tail of zero bytes, as a crash can leave behind, is not blank space.
    write_text(dir / "zero_tail.json", std::string("{\"generation\":\"g\",\"counter\":1}\0\0", 32));
    // The length 32 above is 30 bytes of JSON plus two zero bytes. Without it the string would
    // stop at the first zero and the file would parse.
    EXPECT_EQ(read_json_file<Pointer>(dir / "zero_tail.json").error().kind, JsonFileError::Kind::Parse);

    // Valid JSON without "counter": the error from from_json is reported as Parse too, so callers
    // cannot tell it from broken syntax by kind.
    write_text(dir / "shape.json", "{\"generation\":\"g\"}");
    EXPECT_EQ(read_json_file<Pointer>(dir / "shape.json").error().kind, JsonFileError::Kind::Parse);

    write_text(dir / "extra.json", "{\"generation\":\"g\",\"counter\":1,\"unknown\":[]}  \n");
    EXPECT_TRUE(read_json_file<Pointer>(dir / "extra.json").has_value()) << "unknown members and trailing blanks are fine";
}

TEST(AtomicJsonFile, ConsecutiveWritesUseDistinctTemporaries) {
    TempDir dir;
    // Both objects act only as recorders here, one for each write.
    FailingOps first(FailingOps::Step::None), second(FailingOps::Step::None);
    ASSERT_TRUE(write_json_file_atomic(dir / "a.json", Json{{"n", 1}}, first).has_value());
    ASSERT_TRUE(write_json_file_atomic(dir / "b.json", Json{{"n", 2}}, second).has_value());
    // Different names keep two writes in the same folder from touching each other's temporary.
    EXPECT_NE(first.created().filename(), second.created().filename());
    // The temporary lies beside its target, so the final move stays within one folder and needs no
    // copy between volumes.
    EXPECT_EQ(first.created().parent_path(), dir.path());
}

}  // namespace
}  // namespace corvent::files
