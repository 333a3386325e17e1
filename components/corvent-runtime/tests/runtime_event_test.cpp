/*
 * Pins the JSON of a published event and the state a runtime shows before its first connection.
 * The first tests build RuntimeEvent values directly; the later ones read the snapshot of a
 * runtime from the fixture, either fresh or created with a recovery text. Comparing whole strings
 * makes key order and absent keys part of the contract.
 */
#include "corvent/runtime/runtime_event.hpp"

#include <gtest/gtest.h>

#include "engine_fixture.hpp"

namespace corvent::runtime {
namespace {

std::string compact(const RuntimeEvent& event) { return event.to_json().dump(); }

TEST(RuntimeEventTest, JsonKeysInFixedOrderForEveryPhase) {
    RuntimeEvent event;
    event.active_profile = "Halvera";
    event.active_node = "HK 01";
    event.message = "m";
    event.endpoint_port = 7899;
    // The tail is the same for each phase; what varies is the head, where mode and reason appear
    // only for phases that carry them. A recovery without a mode writes null instead of dropping
    // the key.
    const std::string tail = R"("activeProfile":"Halvera","activeNode":"HK 01","message":"m","eventKind":"none","endpointPort":7899})";
    const std::vector<std::pair<RuntimePhase, std::string>> cases{
        {RuntimePhase::disconnected(), R"({"phase":"disconnected",)"},
        {RuntimePhase::checking(), R"({"phase":"checking",)"},
        {RuntimePhase::starting(ConnectionMode::Tun), R"({"phase":"starting","mode":"tun",)"},
        {RuntimePhase::connected(ConnectionMode::LocalProxy), R"({"phase":"connected","mode":"local_proxy",)"},
        {RuntimePhase::stopping(ConnectionMode::SystemProxy), R"({"phase":"stopping","mode":"system_proxy",)"},
        {RuntimePhase::recovery_required(ConnectionMode::Tun, "r"),
         R"({"phase":"recovery_required","mode":"tun","reason":"r",)"},
        {RuntimePhase::recovery_required(std::nullopt, "r"),
         R"({"phase":"recovery_required","mode":null,"reason":"r",)"},
        {RuntimePhase::failed("r"), R"({"phase":"failed","reason":"r",)"},
    };
    for (const auto& [phase, head] : cases) {
        event.phase = phase;
        EXPECT_EQ(compact(event), head + tail);
    }
}

TEST(RuntimeEventTest, AbsentPortLeavesTheKeyOutAndAbsentTextsAreNull) {
    const RuntimeEvent placeholder = RuntimeEvent::placeholder();
    const auto json = placeholder.to_json();
    EXPECT_EQ(json["phase"], "disconnected");
    EXPECT_TRUE(json["activeProfile"].is_null());
    EXPECT_TRUE(json["activeNode"].is_null());
    EXPECT_EQ(json["eventKind"], "runtime_unavailable");
    EXPECT_FALSE(json.contains("endpointPort"));
    EXPECT_FALSE(json["message"].get<std::string>().empty());
}

// current_generation only reads the counter, while next_generation advances it and returns the new
// value, so the first request carries 1.
TEST_F(EngineTest, FreshRuntimeShowsThePlaceholderAndGenerationStartsAtZero) {
    EXPECT_EQ(runtime->snapshot(), RuntimeEvent::placeholder());
    EXPECT_EQ(runtime->current_generation(), 0u);
    EXPECT_EQ(runtime->next_generation(), 1u);
    EXPECT_EQ(runtime->current_generation(), 1u);
}

// A bare text implies TUN mode and tun_restore_required. It fills both reason and message, and no
// endpointPort key appears because nothing is connected.
TEST_F(EngineTest, InitialRecoveryTextStartsInTunRecovery) {
    recreate_with_recovery("TUN 会话需要恢复");
    EXPECT_EQ(compact(runtime->snapshot()),
              R"({"phase":"recovery_required","mode":"tun","reason":"TUN 会话需要恢复","activeProfile":null,)"
              R"("activeNode":null,"message":"TUN 会话需要恢复","eventKind":"tun_restore_required"})");
}

}  // namespace
}  // namespace corvent::runtime
