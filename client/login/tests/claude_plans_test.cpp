/*
 * Checks how protection plans are kept in a JSON file: what a load accepts, when a change is
 * written, and what remains when writing fails. A store reads its file on construction and answers
 * from memory afterwards; a change that alters the plans rewrites the whole file. The tests start
 * from a hand-written text and compare bytes, so an unneeded save is noticed. A store without a
 * path works in memory alone, and a set of write operations with a failing last step shows what a
 * broken save leaves behind.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "corvent/base/atomic_json_file.hpp"
#include "corvent/login/claude_plans.hpp"
#include "corvent/testing/temp_dir.hpp"

namespace corvent::login {
namespace {

namespace fs = std::filesystem;
using corvent::testing::read_text;
using corvent::testing::TempDir;
using corvent::testing::write_text;
using Plan = profile::ClaudeProtectionPlan;

// Gives a literal the optional type that a plan's exits have, where an empty optional means no
// exit.
std::optional<std::string> name(std::string_view text) { return std::string(text); }
Plan enabled(std::string_view primary, std::optional<std::string> backup = std::nullopt) {
    return Plan{true, name(primary), std::move(backup)};
}

// A file whose layout no save produces: any rewrite shows.
constexpr std::string_view kHandWritten =
    R"({"version":7,"plans":{"home:default":{"enabled":true,"primary":"A","backup":null}},"note":"kept"})";

// The real file system, except that every replace step fails.
class FailingReplace final : public files::AtomicWriteOps {
public:
    std::expected<void, OsError> create_directories(const fs::path& folder) override {
        return files::system_write_ops().create_directories(folder);
    }
    // Really creates the file, so that a temporary exists by the time the replace fails and a
    // leftover would show in the folder.
    std::expected<std::unique_ptr<files::TempFileHandle>, OsError> create_new(const fs::path& path) override {
        return files::system_write_ops().create_new(path);
    }
    std::expected<std::unique_ptr<files::TempFileHandle>, OsError> create_or_empty(const fs::path& path) override {
        return files::system_write_ops().create_or_empty(path);
    }
    // Touches neither path and reports the Windows access error, leaving the old file as it was
    // and the new content still in its temporary.
    std::expected<void, OsError> replace(const fs::path&, const fs::path&) override {
        return std::unexpected(OsError{5, "Access is denied.", "MoveFileExW"});
    }
    // Has to delete for real, or clearing up after a failed replace would leave the temporary in
    // the folder.
    void remove(const fs::path& path) override { files::system_write_ops().remove(path); }
};

// Exits are trimmed first and judged afterwards, and a blank one counts as none. An enabled plan
// needs a primary and a backup that differs from it: "A" with " A" becomes "A" twice and is
// dropped. A disabled plan is not held to this and keeps both. A dropped plan does not affect the
// others in the file.
TEST(ClaudePlanFile, LoadsNormalisedValidPlansOfAnyVersion) {
    struct Case {
        const char* name;
        std::string_view plans;  // the "plans" object
        ClaudePlanMap expected;
    };
    const std::vector<Case> cases = {
        {"trimmed exits, blank backup dropped", R"({"home:default":{"enabled":true,"primary":" A ","backup":"  "}})",
         {{"home:default", enabled("A")}}},
        {"enabled with a blank primary is dropped", R"({"home:default":{"enabled":true,"primary":"   "}})", {}},
        {"disabled with equal exits is kept", R"({"source:x":{"enabled":false,"primary":"A","backup":" A"}})",
         {{"source:x", Plan{false, name("A"), name("A")}}}},
        {"enabled with equal exits is dropped", R"({"source:x":{"enabled":true,"primary":"A","backup":" A"}})", {}},
        {"no enabled member reads as disabled", R"({"source:x":{"primary":"A"}})",
         {{"source:x", Plan{false, name("A"), std::nullopt}}}},
        {"unknown members ignored", R"({"source:x":{"enabled":true,"primary":"A","colour":1}})",
         {{"source:x", enabled("A")}}},
        {"others kept beside a dropped one",
         R"({"source:b":{"enabled":true},"source:a":{"enabled":true,"primary":"A","backup":"B"}})",
         {{"source:a", enabled("A", name("B"))}}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The version is 7, not the 1 that a save writes, so a load does not depend on that
        // number.
        write_text(dir / "plans.json", R"({"version":7,"plans":)" + std::string(c.plans) + "}");
        EXPECT_EQ(read_claude_plan_file(dir / "plans.json"), c.expected) << c.name;
    }
}

// Unlike a plan that is merely invalid, a wrong type or a repeated member anywhere in these texts
// discards the file's plans as a whole.
TEST(ClaudePlanFile, AnyDamageReadsAsNoPlansAndTheFileStays) {
    const std::string_view damaged[] = {
        "",
        "not json",
        "[]",
        R"({"version":"one","plans":{}})",
        R"({"version":-1,"plans":{}})",
        R"({"plans":[]})",
        R"({"plans":{"source:x":{"enabled":"yes","primary":"A"}}})",
        R"({"plans":{"source:x":{"enabled":true,"primary":5}}})",
        R"({"plans":{"source:x":7}})",
        R"({"plans":{"source:x":{"enabled":true,"primary":"A","primary":"B"}}})",
        R"({"plans":{},"plans":{}})",
    };
    for (std::string_view text : damaged) {
        TempDir dir;
        write_text(dir / "plans.json", text);
        // Goes through a store and not just the reader, so that a rewrite on loading would show in
        // the bytes compared below.
        ClaudePlanStore store(dir / "plans.json");
        EXPECT_TRUE(store.plans().empty()) << text;
        EXPECT_EQ(read_text(dir / "plans.json"), text);
    }

    TempDir dir;
    // An absent file reads as empty and is not created by opening it; a file without a plans
    // member is empty too.
    EXPECT_TRUE(ClaudePlanStore(dir / "missing.json").plans().empty());
    write_text(dir / "bare.json", R"({"version":1})");
    EXPECT_TRUE(ClaudePlanStore(dir / "bare.json").plans().empty());
    EXPECT_FALSE(fs::exists(dir / "missing.json"));
}

// A save writes the known layout and carries nothing else over: version 7 becomes 1 and the "note"
// member is gone. Keys are ordered by byte, so "source:B" (0x42) precedes "source:b" (0x62),
// although they were set the other way round.
TEST(ClaudePlanFile, SavesVersionOneWithEveryPlanInByteOrderOfKeys) {
    TempDir dir;
    write_text(dir / "plans.json", kHandWritten);
    ClaudePlanStore store(dir / "plans.json");
    store.set_plan("source:b", enabled("B"));
    store.set_plan("source:B", Plan{false, std::nullopt, name("C")});

    EXPECT_EQ(read_text(dir / "plans.json"), R"({
  "version": 1,
  "plans": {
    "home:default": {
      "enabled": true,
      "primary": "A",
      "backup": null
    },
    "source:B": {
      "enabled": false,
      "primary": null,
      "backup": "C"
    },
    "source:b": {
      "enabled": true,
      "primary": "B",
      "backup": null
    }
  }
})");
    // Loading the saved text gives back the same plans, including the disabled one without a
    // primary.
    EXPECT_EQ(ClaudePlanStore(dir / "plans.json").plans(), store.plans());
}

TEST(ClaudePlanFile, RemoveAndClearWriteOnlyWhenSomethingChanged) {
    TempDir dir;
    const fs::path file = dir / "plans.json";
    write_text(file, kHandWritten);
    ClaudePlanStore store(file);

    // Neither key matches exactly: one lacks the last letter, the other has a prefix added. Both
    // removals therefore change nothing and must not write.
    store.remove("home:defaul");
    store.remove("source:home:default");
    EXPECT_EQ(read_text(file), kHandWritten);
    EXPECT_TRUE(store.find("home:default").has_value());

    store.remove("home:default");
    EXPECT_FALSE(store.find("home:default").has_value());
    EXPECT_EQ(read_text(file), "{\n  \"version\": 1,\n  \"plans\": {}\n}");

    // The file is restored behind the store, whose memory remains empty. The clear that follows
    // goes by memory, finds nothing to remove and leaves the file alone.
    write_text(file, kHandWritten);
    store.clear();  // already empty in memory
    EXPECT_EQ(read_text(file), kHandWritten);

    // A new store loads the restored plan, so this time the clear has something to remove and does
    // write.
    ClaudePlanStore full(file);
    full.clear();
    EXPECT_TRUE(full.plans().empty());
    EXPECT_EQ(read_text(file), "{\n  \"version\": 1,\n  \"plans\": {}\n}");
}

TEST(ClaudePlanFile, WithoutAPathNothingIsEverWritten) {
    TempDir dir;
    const fs::path file = dir / "plans.json";
    write_text(file, kHandWritten);
    ClaudePlanStore store(file);
    // The path goes after the load, so the plan from the file is already in memory and stays
    // there; only the link to the file is cut.
    store.clear_path();
    EXPECT_FALSE(store.path().has_value());

    store.set_plan("source:x", enabled("X"));
    store.remove("home:default");
    EXPECT_EQ(store.plans(), (ClaudePlanMap{{"source:x", enabled("X")}}));
    store.clear();
    EXPECT_EQ(read_text(file), kHandWritten);

    ClaudePlanStore memory_only(std::nullopt);
    memory_only.set_plan("home:default", enabled("A"));
    memory_only.clear();
    // The folder listing also catches a file written under another name, which comparing
    // plans.json alone would miss.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"plans.json"});
}

// A failed save is not rolled back in memory. The second change builds on the first although
// neither reached the disk, so the store and the file differ from here on.
TEST(ClaudePlanFile, AFailedSaveKeepsTheChangeInMemoryAndTheOldFile) {
    TempDir dir;
    const fs::path file = dir / "plans.json";
    write_text(file, kHandWritten);
    FailingReplace failing;
    ClaudePlanStore store(file, failing);

    store.set_plan("source:x", enabled("X"));
    store.remove("home:default");
    EXPECT_EQ(store.plans(), (ClaudePlanMap{{"source:x", enabled("X")}}));
    EXPECT_EQ(read_text(file), kHandWritten);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"plans.json"});  // no temporary left
}

}  // namespace
}  // namespace corvent::login
