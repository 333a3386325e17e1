/*
 * Checks the crash log and the relaunch timing log through real files in temporary folders: how a
 * record is laid out, when a log starts over, and what a panic or a foreign exception leaves
 * behind. PanicTest points LOCALAPPDATA at its own folder, so a panic raised in a test is written
 * there and read back by crash_log(). That variable belongs to the whole process, so it has to be
 * set before the code that may panic runs.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "corvent/client/app/identity.hpp"
#include "corvent/client/app/log_files.hpp"
#include "corvent/client/app/panic.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "corvent/testing/scoped_environment.hpp"

namespace corvent::client::app {
namespace {

using corvent::testing::read_text;
using corvent::testing::TempDir;
using corvent::testing::write_text;

TEST(CrashRecord, HasTimePidThreadLocationMessageAndBacktrace) {
    // Fixed values make the whole layout comparable, including the line breaks around the message
    // and after the backtrace.
    const CrashRecord record{.unix_ms = 1700000000123, .pid = 42, .thread = "main", .location = "client/app/x.cpp:7:3",
                             .message = "it broke", .backtrace = "  0: client.exe+0x10"};
    EXPECT_EQ(format_crash_record(record),
              "1700000000123 pid=42 thread=main panicked at client/app/x.cpp:7:3:\nit broke\n  0: client.exe+0x10\n");
}

// A log of exactly its limit is appended to; one byte more and it starts afresh.
TEST(LimitedLog, FilesPastTheirLimitStartAfresh) {
    struct Case {
        const char* name;
        std::uint64_t limit;
        std::size_t existing;
        bool kept;
    };
    // The sizes are written as numbers so that the table pins the two limits as well as the rule
    // applied at them.
    const std::vector<Case> cases = {
        {"crash log at its limit", kCrashLogLimit, 65536, true},
        {"crash log one past", kCrashLogLimit, 65537, false},
        {"timing log at its limit", kRelaunchTimingLimit, 16384, true},
        {"timing log one past", kRelaunchTimingLimit, 16385, false},
        {"no file yet", kCrashLogLimit, 0, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // In the row without a file the folder is missing too, so the append has to create it.
        const auto file = dir / "nested" / "log.txt";
        const std::string old(c.existing, 'x');
        if (c.existing > 0) {
            std::filesystem::create_directories(file.parent_path());
            write_text(file, old);
        }
        append_to_limited_log(file, c.limit, "new line\n");
        EXPECT_EQ(read_text(file), (c.kept ? old : std::string()) + "new line\n") << c.name;
    }
}

TEST(RelaunchTiming, LinesNameTimePidAndStageInOrder) {
    TempDir dir;
    append_relaunch_timing(dir.path(), "new-process-started");
    append_relaunch_timing(dir.path(), "instance-lock-acquired");
    const std::string text = read_text(dir / "relaunch-timing.log");
    // The spaces on both sides keep a pid from matching inside a longer number: " pid=42 " is not
    // found in " pid=421 ".
    const std::string pid = " pid=" + std::to_string(current_process_id()) + " ";
    const auto first = text.find(pid + "new-process-started\n");
    const auto second = text.find(pid + "instance-lock-acquired\n");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
    // The time in the file differs from run to run, so the full line is checked here with fixed
    // numbers.
    EXPECT_EQ(relaunch_timing_line(5, 9, "window-ready"), "5 pid=9 window-ready\n");
}

TEST(RelaunchTiming, NothingWithoutLocalAppData) {
    TempDir dir;
    corvent::testing::ScopedEnvironment unset("LOCALAPPDATA", std::nullopt);
    append_relaunch_timing("new-process-started");
    EXPECT_TRUE(dir.entries().empty());
}

class PanicTest : public ::testing::Test {
protected:
    std::string crash_log() { return read_text(dir_ / std::string(kAppIdentifier) / "crash.log"); }

    // Must stay above local_: members are built in this order and local_ reads its path. They are
    // destroyed in reverse, so the variable is restored before the folder object goes.
    TempDir dir_;
    corvent::testing::ScopedEnvironment local_{"LOCALAPPDATA", dir_.path().string()};
};

TEST_F(PanicTest, PanicRecordsItsLocationAndUnwindsItsThread) {
    // The panic has to stay on the very next line, since its recorded location is compared with
    // this number.
    const auto line = __LINE__ + 1;
    EXPECT_THROW(panic("state is broken"), PanicUnwind);
    const std::string log = crash_log();
    EXPECT_NE(log.find(" pid=" + std::to_string(current_process_id()) + " thread="), std::string::npos) << log;
    // The match ends at the colon after the line number, so the column is left open.
    EXPECT_NE(log.find(" panicked at client/app/tests/crash_log_test.cpp:" + std::to_string(line) + ":"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(":\nstate is broken\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  0: "), std::string::npos) << "backtrace: " << log;
}

TEST_F(PanicTest, ForeignExceptionsAreRecordedByTypeNotMessage) {
    // The message of a foreign exception may carry secrets, so only its type goes into the log.
    // The throw site is not known either, and the name given to run_catching_panics stands in as
    // the location.
    const auto end = run_catching_panics("test entry", [] { throw std::runtime_error("token=s3cr3t"); });
    EXPECT_EQ(end, ThreadEnd::Panicked);
    const std::string log = crash_log();
    EXPECT_NE(log.find("panicked at test entry:\nuncaught exception of type "), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
}

TEST_F(PanicTest, CompletedBodiesLeaveNoRecord) {
    bool ran = false;
    EXPECT_EQ(run_catching_panics("test entry", [&] { ran = true; }), ThreadEnd::Completed);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(std::filesystem::exists(dir_ / std::string(kAppIdentifier) / "crash.log"));
}

TEST_F(PanicTest, NoRecordWithoutLocalAppData) {
    corvent::testing::ScopedEnvironment unset("LOCALAPPDATA", std::nullopt);
    // The panic is still caught and reported to the caller when there is nowhere to write it.
    EXPECT_EQ(run_catching_panics("test entry", [] { panic("nowhere to write"); }), ThreadEnd::Panicked);
    EXPECT_TRUE(dir_.entries().empty());
}

TEST_F(PanicTest, PanicOnAnUnnamedWorkerIsRecordedUnderADash) {
    // The catch has to be inside the worker, because an exception leaving a std::thread function
    // ends the process.
    std::thread worker([] { run_catching_panics("worker", [] { panic("worker gave up"); }); });
    worker.join();
    const std::string log = crash_log();
    EXPECT_NE(log.find(" thread=- panicked at "), std::string::npos) << log;
    EXPECT_NE(log.find("\nworker gave up\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace corvent::client::app
