/*
 * Pins the exact wording of the two texts a CoreError gives: display(), a sentence for people, and
 * debug_form(), a dump of the variant with its data. Both tests walk a table that pairs an error
 * built by a factory function with the string expected for it, so a change of wording has to be
 * made in the matching row here too.
 */
#include <gtest/gtest.h>

#include "corvent/mihomo/core_error.hpp"

namespace corvent::mihomo {
namespace {

// The exit code 0xC0000005 is 3221225477 when unsigned; less 2^32 that is the -1073741819 expected
// below. A missing code prints as None, which keeps it apart from a real code of 0.
TEST(CoreErrorText, EveryVariantHasItsFixedText) {
    // With just a code and a message, the text is the message followed by "(os error 5)".
    const OsError denied{5, "Access is denied."};
    const std::pair<CoreError, const char*> cases[] = {
        {CoreError::executable_missing(), "Mihomo executable is missing"},
        {CoreError::already_running(), "Mihomo is already running"},
        {CoreError::not_running(), "Mihomo is not running"},
        {CoreError::prepare_failed(denied), "unable to prepare Mihomo runtime: Access is denied. (os error 5)"},
        {CoreError::launch_failed(denied), "unable to launch Mihomo: Access is denied. (os error 5)"},
        {CoreError::exited_during_startup(1), "Mihomo exited during startup with code Some(1)"},
        // Exit codes at or above 2^31 read as negative numbers.
        {CoreError::exited_during_startup(static_cast<std::int32_t>(0xC0000005u)),
         "Mihomo exited during startup with code Some(-1073741819)"},
        {CoreError::exited_during_startup(std::nullopt), "Mihomo exited during startup with code None"},
        {CoreError::readiness_timeout(), "Mihomo readiness ports did not open before the deadline"},
        {CoreError::stop_failed(denied), "unable to stop Mihomo: Access is denied. (os error 5)"},
        {CoreError::invalid_profile("proxies is empty"), "invalid Mihomo profile: proxies is empty"},
        {CoreError::outbound_core("hk-1", "refused"), "outbound core hk-1: refused"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

// Quotes, line breaks and backslashes inside a text come out escaped, so the form stays on one
// line, while the flag emoji passes through unchanged. In the raw strings \n means a backslash and
// an n, not a line break.
TEST(CoreErrorText, DebugFormsNameTheVariantAndQuoteTheirTexts) {
    // The third field names the system call that failed. The debug form prints it even when it is
    // empty, as the PrepareFailed row shows.
    const OsError denied{5, "Access is denied.", "AssignProcessToJobObject"};
    const std::pair<CoreError, const char*> cases[] = {
        {CoreError::executable_missing(), "ExecutableMissing"},
        {CoreError::already_running(), "AlreadyRunning"},
        {CoreError::not_running(), "NotRunning"},
        {CoreError::prepare_failed({2, "The system cannot find the file specified.", ""}),
         R"x(PrepareFailed(OsError { code: 2, message: "The system cannot find the file specified.", call: "" }))x"},
        {CoreError::launch_failed(denied),
         R"x(LaunchFailed(OsError { code: 5, message: "Access is denied.", call: "AssignProcessToJobObject" }))x"},
        {CoreError::exited_during_startup(1), "ExitedDuringStartup(Some(1))"},
        {CoreError::exited_during_startup(static_cast<std::int32_t>(0xC0000005u)),
         "ExitedDuringStartup(Some(-1073741819))"},
        {CoreError::exited_during_startup(std::nullopt), "ExitedDuringStartup(None)"},
        {CoreError::readiness_timeout(), "ReadinessTimeout"},
        {CoreError::stop_failed(denied),
         R"x(StopFailed(OsError { code: 5, message: "Access is denied.", call: "AssignProcessToJobObject" }))x"},
        {CoreError::invalid_profile("proxy \"hk\"\nbad"), R"x(InvalidProfile("proxy \"hk\"\nbad"))x"},
        {CoreError::outbound_core("🇭🇰 hk-1", R"x(C:\x)x"), R"x(OutboundCore("🇭🇰 hk-1", "C:\\x"))x"},
    };
    for (const auto& [error, form] : cases) EXPECT_EQ(error.debug_form(), form);
}

}  // namespace
}  // namespace corvent::mihomo
