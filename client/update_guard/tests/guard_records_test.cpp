// The records of the updates folder: the guard's configuration, the version
// marks, the block with its defaults and seven-day window, the notice.
#include "corvent/update_guard/guard_records.hpp"

#include <gtest/gtest.h>

#include "corvent/update_guard/block_record.hpp"
#include "corvent/update_guard/testing/in_memory_guard_files.hpp"

namespace corvent::update_guard::guard_records_test {
namespace {

// Both values go into the JSON unescaped. This lets a case pass a number out of range or a quoted
// text as the pid, but an exe name has to be valid inside a JSON string already.
std::string config_with(std::string_view exe_name, std::string_view old_pid = "4242") {
    return std::string(R"({"installDir":"/inst","backupDir":"/u/rollback/app","exeName":")") + std::string(exe_name) +
           R"(","toVersion":"1.0.26","fromVersion":"1.0.25","updatesDir":"/u","oldPid":)" + std::string(old_pid) + "}";
}

TEST(GuardConfigRecord, ReadsWhatItWritesAndRefusesEveryIncompleteOrSteeringValue) {
    // The pid is the largest value 32 bits can hold, so the round trip covers the upper end of the
    // range.
    const GuardConfig config{"/inst/Q Client", "/u/rollback/app", "q.exe", "1.0.26", "1.0.25", "/u", 4294967295u};
    EXPECT_EQ(parse_guard_config(format_guard_config(config)), config);

    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // The pid 4294967296 is one above that largest value and must be refused, not wrapped to 0. An
    // unknown key is ignored, while a known key given twice is refused even though both values
    // agree.
    const std::vector<Case> cases = {
        {"plain", config_with("quendara-windows.exe"), true},
        {"upper-case extension and spaces", config_with("Quendara Windows.EXE"), true},
        {"pid too large", config_with("q.exe", "4294967296"), false},
        {"pid negative", config_with("q.exe", "-1"), false},
        {"pid as text", config_with("q.exe", "\"1\""), false},
        {"relative folder", R"({"installDir":"inst","backupDir":"/b","exeName":"q.exe","toVersion":"2","fromVersion":"1","updatesDir":"/u","oldPid":1})", false},
        {"unknown keys ignored", R"({"installDir":"/i","backupDir":"/b","exeName":"q.exe","toVersion":"2","fromVersion":"1","updatesDir":"/u","oldPid":1,"x":0})", true},
        {"key twice", R"({"installDir":"/i","installDir":"/i","backupDir":"/b","exeName":"q.exe","toVersion":"2","fromVersion":"1","updatesDir":"/u","oldPid":1})", false},
        {"array", "[]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_guard_config(c.text).has_value(), c.accepted);
    }
}

TEST(GuardConfigRecord, ExeNameMustBeABareExecutableFileName) {
    struct Case {
        std::string name;
        bool bare;
    };
    // Ending in ".exe" is not enough. A colon can name a drive or a file stream, and Windows
    // treats CON, NUL, COM1 and LPT9 as devices even with an extension, while "console.exe" merely
    // begins like one. The explicit length 6 keeps the zero byte inside the string, and the byte
    // 0xff alone is not valid UTF-8.
    const std::vector<Case> cases = {
        {"quendara-windows.exe", true}, {"Q.EXE", true}, {"a b.exe", true}, {"客户端.exe", true},
        {".exe", false}, {"q.exe.cmd", false}, {"q.bat", false}, {"q", false}, {"", false},
        {"..\\q.exe", false}, {"sub/q.exe", false}, {"C:q.exe", false}, {"q.exe:stream.exe", false},
        {"\\\\server\\q.exe", false}, {"q\".exe", false}, {"q|x.exe", false}, {"q*.exe", false},
        {"q?.exe", false}, {"q\n.exe", false}, {std::string("q\0.exe", 6), false}, {" q.exe", false},
        {"CON.exe", false}, {"nul.exe", false}, {"com1.exe", false}, {"LPT9.exe", false}, {"console.exe", true},
        {"\xff.exe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_bare_exe_name(c.name), c.bare);
    }
}

TEST(VersionMarkAndNotice, RecordsKeepTheirKeysAndRefuseOtherShapes) {
    EXPECT_EQ(format_version_mark({"1.0.26"}), R"({"version":"1.0.26"})");
    EXPECT_EQ(format_rollback_notice({"1.0.26", "exited", "1.0.25"}),
              R"({"failedVersion":"1.0.26","reason":"exited","restoredVersion":"1.0.25"})");
    struct Case {
        const char* text;
        std::optional<std::string> version;
    };
    // The version must be a text inside an object, and anything after the closing brace makes the
    // whole record unreadable.
    const std::vector<Case> marks = {
        {R"({"version":"1.0.26"})", "1.0.26"}, {R"({"version":1})", std::nullopt},
        {R"({})", std::nullopt}, {R"("1.0.26")", std::nullopt}, {R"({"version":"1"} x)", std::nullopt},
    };
    for (const auto& c : marks) {
        SCOPED_TRACE(c.text);
        const auto mark = parse_version_mark(c.text);
        // Reduces the parsed mark to its version, so refused and accepted records are compared in
        // one expression.
        EXPECT_EQ(mark ? std::optional(mark->version) : std::nullopt, c.version);
    }
    // The reason may be missing, but both versions are required and must be texts.
    const std::vector<std::pair<const char*, bool>> notices = {
        {R"({"failedVersion":"2","reason":"exited","restoredVersion":"1"})", true},
        {R"({"failedVersion":"2","restoredVersion":"1"})", true},
        {R"({"failedVersion":"2","reason":"exited"})", false},
        {R"({"failedVersion":2,"restoredVersion":"1"})", false},
    };
    for (const auto& [text, readable] : notices) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_rollback_notice(text).has_value(), readable);
    }
}

// Checks the returned record and the file afterwards, because reading may write. Defaults are
// stored so that a block without a time gets a fixed start and does not begin anew at each
// reading.
TEST(BlockRecordReading, FillsDefaultsAndWritesThemBackOnlyWhenTheyWereMissing) {
    constexpr std::uint64_t kNow = 1'800'000'000;
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::optional<BlockRecord> read;
        std::optional<std::string> file_after;
    };
    // Missing attempts count as 2, and from two attempts on a missing time becomes now. With one
    // attempt the stored time 7 is dropped from the result but stays in the file. A count of
    // 4294967296 makes the record unreadable instead of wrapping to 0. Records that cannot be read
    // are left on disk as they were.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, std::nullopt, std::nullopt},
        {"not JSON", "{", std::nullopt, "{"},
        {"blank version", R"({"version":" \t"})", std::nullopt, R"({"version":" \t"})"},
        {"one attempt drops a stored time", R"({"version":"2","attempts":1,"blockedAt":7})",
         BlockRecord{"2", 1, std::nullopt}, R"({"version":"2","attempts":1,"blockedAt":7})"},
        {"no attempts counts as two from now", R"({"version":"2"})", BlockRecord{"2", 2, kNow},
         R"({"version":"2","attempts":2,"blockedAt":1800000000})"},
        {"no time starts now", R"({"version":"2","attempts":3})", BlockRecord{"2", 3, kNow},
         R"({"version":"2","attempts":3,"blockedAt":1800000000})"},
        {"complete record unchanged", R"({"version":"2","attempts":2,"blockedAt":5})", BlockRecord{"2", 2, 5},
         R"({"version":"2","attempts":2,"blockedAt":5})"},
        {"attempts beyond u32", R"({"version":"2","attempts":4294967296})", std::nullopt,
         R"({"version":"2","attempts":4294967296})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::InMemoryGuardFiles files;
        // The folder exists in every case, so the first one tests a missing file and not a missing
        // folder.
        files.put_folder("/u");
        if (c.stored) files.put_file("/u/blocked.json", *c.stored);
        EXPECT_EQ(read_block_record(files, "/u", kNow), c.read);
        EXPECT_EQ(files.file("/u/blocked.json"), c.file_after);
    }
}

// A single failure does not block. From the second one on, the version is held back for 604800
// seconds, which is 7 times 86400.
TEST(BlockedVersion, BlocksForSevenDaysAfterTheSecondFailure) {
    constexpr std::uint64_t kAt = 1'800'000'000;
    struct Case {
        const char* name;
        std::string stored;
        std::uint64_t now;
        bool blocked;
    };
    // The window excludes its end: 604799 seconds after the block the version is still held, at
    // 604800 it is free. A block time ahead of the clock also blocks, a case where subtracting
    // unsigned times would wrap to a huge age. The record without a time takes the current time as
    // its start, so its age is 0 and it blocks.
    const std::vector<Case> cases = {
        {"one attempt", R"({"version":"2","attempts":1})", kAt, false},
        {"same second", R"({"version":"2","attempts":2,"blockedAt":1800000000})", kAt, true},
        {"last second of the week", R"({"version":"2","attempts":2,"blockedAt":1800000000})", kAt + 604799, true},
        {"a week later", R"({"version":"2","attempts":2,"blockedAt":1800000000})", kAt + 604800, false},
        {"time in the future", R"({"version":"2","attempts":2,"blockedAt":1900000000})", kAt, true},
        {"old record without time starts now", R"({"version":"2"})", kAt + 604800, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::InMemoryGuardFiles files;
        files.put_file("/u/blocked.json", c.stored);
        // The result is the blocked version itself, not a flag, and it is empty once nothing is
        // blocked.
        EXPECT_EQ(blocked_update_version(files, "/u", c.now), c.blocked ? std::optional<std::string>("2") : std::nullopt);
    }
}

}  // namespace
}  // namespace corvent::update_guard::guard_records_test
