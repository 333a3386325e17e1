// The process-table reader against this process and real children. The
// policies built on it are tested with their components (the TUN session's
// process identity, the system proxy's owner check).
#include "corvent/base/process_identity.hpp"

#include <gtest/gtest.h>

#include "corvent/base/process_launcher.hpp"
#include "corvent/testing/temp_dir.hpp"

namespace corvent::win32 {
namespace {

// Tests loop over both sets of rights, since running() can wait on the process only with the
// second.
constexpr ProcessRights kBothRights[] = {ProcessRights::LimitedQuery, ProcessRights::LimitedQueryAndWait};

// Starts the test child, waits for its end and hands it back still owned. The caller must keep the
// returned object while probing, because its open handle is what keeps the process id from being
// given to another process. Null means the start or the wait failed.
std::unique_ptr<process::ChildProcess> ended_child(const std::filesystem::path& log, std::uint32_t exit_code) {
    process::ProcessStart start;
    start.executable = std::filesystem::absolute(CORVENT_TEST_CHILD).make_preferred();
    start.arguments = {"exit", std::to_string(exit_code)};
    start.output_path = log;
    auto child = process::system_process_launcher().start(start);
    if (!child || !(*child)->wait()) return nullptr;
    return std::move(*child);
}

TEST(ProcessProbe, ThisProcessRunsWithItsCreationTime) {
    const auto own = current_process_creation_time();
    ASSERT_TRUE(own) << own.error().display();
    EXPECT_NE(*own, 0u);
    for (const ProcessRights rights : kBothRights) {
        auto probe = ProcessProbe::open(GetCurrentProcessId(), rights);
        ASSERT_TRUE(probe && probe->has_value());
        const auto created = (*probe)->creation_time();
        ASSERT_TRUE(created) << created.error().display();
        // The time read through an opened probe must equal the one this process reads for itself,
        // or comparing the two could not identify a process.
        EXPECT_EQ(*created, *own);
        const auto running = (*probe)->running();
        ASSERT_TRUE(running) << running.error().display();
        EXPECT_TRUE(*running);
    }
}

TEST(ProcessProbe, AnIdNoProcessUsesOpensAsNothing) {
    for (const ProcessRights rights : kBothRights) {
        // Two layers answer here: the outer result would carry a system error, while an empty
        // inner value means that no such process exists. An unused id must give the second.
        auto probe = ProcessProbe::open(0xFFFFFFF0u, rights);
        ASSERT_TRUE(probe) << probe.error().display();
        EXPECT_FALSE(probe->has_value());
    }
}

// While our handle keeps the ended child's id, the exit code alone cannot
// tell an exit with 259 from a running process; waiting can.
TEST(ProcessProbe, AnEndedProcessRunsOnlyWhereItsExitCodeIsAllThatIsRead) {
    // Exit code 3 is told apart from running under either right. With 259 (STILL_ACTIVE),
    // LimitedQuery alone reports the ended child as running, and the wait right corrects that.
    const struct {
        std::uint32_t exit_code;
        ProcessRights rights;
        bool running;
    } cases[] = {
        {3, ProcessRights::LimitedQuery, false},
        {3, ProcessRights::LimitedQueryAndWait, false},
        {STILL_ACTIVE, ProcessRights::LimitedQuery, true},
        {STILL_ACTIVE, ProcessRights::LimitedQueryAndWait, false},
    };
    corvent::testing::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "exit " << c.exit_code << ", wait right "
                     << (c.rights == ProcessRights::LimitedQueryAndWait));
        // The child stays in scope to the end of this round, so the probe below opens the ended
        // process by its id.
        const auto child = ended_child(dir / "child.log", c.exit_code);
        ASSERT_TRUE(child);
        auto probe = ProcessProbe::open(child->pid(), c.rights);
        ASSERT_TRUE(probe && probe->has_value());
        const auto running = (*probe)->running();
        ASSERT_TRUE(running) << running.error().display();
        EXPECT_EQ(*running, c.running);
        // The creation time stays readable after the process has ended.
        EXPECT_TRUE((*probe)->creation_time());
    }
}

}  // namespace
}  // namespace corvent::win32
