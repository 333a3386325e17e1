/*
 * Checks three conversions at the edge of the runtime: an engine error into compact JSON with a
 * code and a recovery flag, the text of a failure into a transient-or-not verdict, and a runtime
 * event into a pass or a fixed refusal. The three tests share no state; two walk a table of inputs
 * and expected outputs, the last a list of phases that must be refused.
 */
#include "corvent/client_runtime/connection_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvent::client_runtime {
namespace {

using runtime::RuntimeError;
using runtime::RuntimeEvent;
using runtime::RuntimePhase;

TEST(ConnectionError, TakesTheEngineErrorsCodeAndRecoveryFlag) {
    struct Case {
        RuntimeError error;
        std::string json;
    };
    // For core_start the message picks the code: "tun-recovery-required: left over" becomes
    // tun_restore_required with the flag set, "profile-invalid: bad" becomes profile_invalid
    // without it.
    const std::vector<Case> cases = {
        {RuntimeError::superseded(3, 4), R"({"code":"operation_superseded","requiresRecovery":false})"},
        {RuntimeError::node_preflight("x"), R"({"code":"operation_failed","requiresRecovery":false})"},
        {RuntimeError::core_start("tun-recovery-required: left over"),
         R"({"code":"tun_restore_required","requiresRecovery":true})"},
        {RuntimeError::core_start("profile-invalid: bad"), R"({"code":"profile_invalid","requiresRecovery":false})"},
        {RuntimeError::core_stop("still running"), R"({"code":"proxy_restore_required","requiresRecovery":true})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.display());
        const ConnectionError error = ConnectionError::from_runtime_error(c.error);
        // Compared as whole text, so the order of the keys and any extra key count too. A failed
        // dump gives "?", which matches no row.
        EXPECT_EQ(json::dump_compact(error.to_json()).value_or("?"), c.json);
    }
}

TEST(TransientFailure, RecognisesTimeoutsResetsAndTemporaryConditions) {
    // Letter case does not matter and the words may stand anywhere in the text. Spelling does:
    // "Timed Out" and "TIMEOUT" match, "time out" does not.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"controller request Timed Out", true},
        {"TIMEOUT after 5000 ms", true},
        {"controller unavailable", true},
        {"unexpected EOF while reading", true},
        {"connection reset by peer", true},
        {"Temporary failure in name resolution", true},
        {"temporarily refused", true},
        {"controller rejected the request with status 404", false},
        {"time out", false},
        {"", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(is_transient_failure(text), expected) << text;
}

TEST(RequireConnected, OnlyTheConnectedPhasePasses) {
    const std::vector<RuntimePhase> refused = {
        RuntimePhase::disconnected(),
        RuntimePhase::checking(),
        RuntimePhase::starting(runtime::ConnectionMode::LocalProxy),
        RuntimePhase::stopping(runtime::ConnectionMode::Tun),
        RuntimePhase::recovery_required(std::nullopt, "r"),
        RuntimePhase::failed("f"),
    };
    RuntimeEvent event;
    event.phase = RuntimePhase::connected(runtime::ConnectionMode::SystemProxy);
    EXPECT_TRUE(require_connected(event));
    for (const RuntimePhase& phase : refused) {
        // One event is reused with only its phase replaced, so the phase alone decides the
        // outcome.
        event.phase = phase;
        const auto result = require_connected(event);
        ASSERT_FALSE(result) << runtime::phase_word(phase.kind);
        EXPECT_EQ(result.error(), "Mihomo node controls are available only while connected");
    }
}

}  // namespace
}  // namespace corvent::client_runtime
