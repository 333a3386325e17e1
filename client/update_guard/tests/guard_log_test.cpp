// "update-guard.log": the line's form, fields kept on one line, blank lines
// dropped and the newest 200 kept.
#include "corvent/update_guard/guard_log.hpp"

#include <gtest/gtest.h>

#include "corvent/update_guard/testing/in_memory_guard_files.hpp"

namespace corvent::update_guard::guard_log_test {
namespace {

TEST(GuardLogLine, FormatsTimeAndFieldsOnOneLine) {
    struct Case {
        const char* name;
        std::uint64_t seconds;
        GuardLogEntry entry;
        std::string line;
    };
    // The first time is 20803 whole days and 5025 seconds, which gives 01:23:45. The third is day
    // 11016, the leap day of 2000, a century year that does have one. In its fields every CR and
    // LF turns into one space, so a CR LF pair leaves two.
    const std::vector<Case> cases = {
        {"example", 1797384225, {"1.0.24", "1.0.25", "healthy", "healthy-flag", true, 27031},
         "2026-12-16T01:23:45Z from=1.0.24 to=1.0.25 verdict=healthy reason=healthy-flag seen_running=true "
         "elapsed_ms=27031"},
        {"epoch and padding", 0, {"a", "b", "rollback", "exited", false, 0},
         "1970-01-01T00:00:00Z from=a to=b verdict=rollback reason=exited seen_running=false elapsed_ms=0"},
        {"line breaks in fields", 951782400, {"1\r\n0", "2\n", "rollback\r", "never\nstarted", false, 5},
         "2000-02-29T00:00:00Z from=1  0 to=2  verdict=rollback  reason=never started seen_running=false "
         "elapsed_ms=5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_guard_log_line(c.seconds, c.entry), c.line);
    }
    EXPECT_EQ(sanitize_log_field("a\r\nb\n\rc"), "a  b  c");
}

TEST(GuardLogFile, AppendsToNonBlankLinesAndKeepsTheNewest200) {
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::size_t lines_after;
        std::string first_after;
    };
    std::string full;
    // Fills the log with "old 0" to "old 199", exactly the limit, so one more line has to push out
    // "old 0".
    for (int i = 0; i < 200; ++i) full += "old " + std::to_string(i) + "\n";
    // In the second case "two" lacks a final line break, yet the new entry must not be joined to
    // it. The line of spaces and a tab counts as blank, which leaves "one", "two" and the new
    // entry.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, 1, "1970-01-01T00:00:00Z"},
        {"blank lines and no final break", "one\n\n  \t\ntwo", 3, "one"},
        {"full log drops the oldest", full, 200, "old 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::InMemoryGuardFiles files;
        if (c.before) files.put_file("/d/u/update-guard.log", *c.before);
        // With no file before, the folder "/d/u" does not exist either, so appending has to make
        // it.
        ASSERT_TRUE(append_guard_log(files, "/d/u", 0, {"1", "2", "healthy", "healthy-flag", true, 1}));
        const std::string text = *files.file("/d/u/update-guard.log");
        // The new entry stands last and ends with a line break, ready for the next append.
        ASSERT_TRUE(text.ends_with("seen_running=true elapsed_ms=1\n"));
        EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), c.lines_after);
        EXPECT_EQ(text.substr(0, c.first_after.size()), c.first_after);
        EXPECT_EQ(text.find("\n\n"), std::string::npos);
    }
}

// A file occupies the folder's path, so the folder cannot be created, and the failure must reach
// the caller.
TEST(GuardLogFile, FolderThatCannotBeMadeIsReported) {
    testing::InMemoryGuardFiles files;
    files.put_file("/d/u", "a file where the folder should be");
    EXPECT_FALSE(append_guard_log(files, "/d/u", 0, {}));
}

}  // namespace
}  // namespace corvent::update_guard::guard_log_test
