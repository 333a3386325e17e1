/*
 * Runs start_mihomo and stop_mihomo against a scripted core, so both outcomes are reached without
 * a process. A failure comes out as the display text of the CoreError, and stopping a core that
 * was not running counts as success.
 */
#include "corvent/runtime/local_core.hpp"

#include <gtest/gtest.h>

namespace corvent::runtime {
namespace {

using mihomo::CoreError;

struct ScriptedCore {
    std::expected<void, CoreError> launch_result;
    std::expected<void, CoreError> stop_result;
    std::string launched_with;

    std::expected<void, CoreError> launch(std::string_view profile) {
        // Copied out of the view, so the text can still be compared after the call has returned.
        launched_with = profile;
        return launch_result;
    }
    std::expected<void, CoreError> stop() { return stop_result; }
};

TEST(LocalCoreTest, StartReducesTheCoreErrorToItsText) {
    ScriptedCore core{std::unexpected(CoreError::executable_missing()), {}, {}};
    const auto started = start_mihomo(core, "mixed-port: 7899");
    EXPECT_EQ(core.launched_with, "mixed-port: 7899");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), CoreError::executable_missing().display());

    core.launch_result = {};
    EXPECT_TRUE(start_mihomo(core, "x"));
}

TEST(LocalCoreTest, StoppingACoreThatIsNotRunningSucceeds) {
    ScriptedCore core{{}, std::unexpected(CoreError::not_running()), {}};
    EXPECT_TRUE(stop_mihomo(core));

    // Unlike not_running, a stop that really failed still reaches the caller, reduced to its text.
    core.stop_result = std::unexpected(CoreError::stop_failed(OsError{5, "Access is denied."}));
    const auto stopped = stop_mihomo(core);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), core.stop_result.error().display());
}

}  // namespace
}  // namespace corvent::runtime
