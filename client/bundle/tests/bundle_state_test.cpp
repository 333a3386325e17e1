/*
 * Pins down the bundle state on its own, without files or a manager: its JSON text, the slot
 * chosen for an installation, the list of blocked versions and the demotion of a good bundle.
 * Parsing yields either a complete state or nothing, so a broken file never gives a half-read one.
 * The other operations work on a state built in the test, and their effect is read from its
 * fields.
 */
#include <gtest/gtest.h>

#include "corvent/bundle/bundle_state.hpp"

namespace corvent::bundle {
namespace {

// Compares the exact text, so key order, indentation and explicit nulls are part of the format.
// Fields without a value are written and not left out.
TEST(StateFile, IsWrittenWithAllSixKeysInOrder) {
    BundleState state;
    EXPECT_EQ(state.to_json(),
              "{\n  \"good\": null,\n  \"trial\": null,\n  \"previous\": null,\n  \"blocked\": [],\n"
              "  \"lastRollback\": null,\n  \"revokeSequence\": 0\n}");
    state.good = SlotRef{Slot::A, 7};
    state.trial = Trial{Slot::B, 8, 1, 2, 120};
    state.previous = SlotRef{Slot::B, 6};
    state.blocked = {3, 5};
    state.last_rollback = Rollback{5, "stall"};
    state.revoke_sequence = 9;
    EXPECT_EQ(state.to_json(),
              "{\n  \"good\": {\n    \"slot\": \"a\",\n    \"version\": 7\n  },\n"
              "  \"trial\": {\n    \"slot\": \"b\",\n    \"version\": 8,\n    \"attempts\": 1,\n    \"faults\": 2,\n"
              "    \"healthySecs\": 120\n  },\n"
              "  \"previous\": {\n    \"slot\": \"b\",\n    \"version\": 6\n  },\n"
              "  \"blocked\": [\n    3,\n    5\n  ],\n"
              "  \"lastRollback\": {\n    \"version\": 5,\n    \"reason\": \"stall\"\n  },\n"
              "  \"revokeSequence\": 9\n}");
    // Every field was given a value that is not its default, so one dropped while reading or
    // writing would show here.
    EXPECT_EQ(BundleState::parse(state.to_json()), state);
}

TEST(StateFile, ReadsTheLenientFormsAndRefusesBrokenOnes) {
    // Leaves out faults and healthySecs, which read as 0, and adds an unknown key, which is
    // ignored. A trial without attempts is refused below, so that key is required.
    const auto minimal = BundleState::parse(R"({"trial":{"slot":"a","version":4,"attempts":1},"extra":{"x":[1]}})");
    ASSERT_TRUE(minimal.has_value());
    EXPECT_EQ(minimal->trial, (Trial{Slot::A, 4, 1, 0, 0}));
    EXPECT_EQ(minimal->revoke_sequence, 0u);
    EXPECT_EQ(BundleState::parse("{}"), BundleState{});

    // One broken entry refuses the whole text. The first row repeats a key, and 4294967296 is
    // 2^32, one more than 32 bits can hold.
    const char* refused[] = {
        R"({"good":{"slot":"a","version":7},"good":null})",
        R"({"good":{"slot":"c","version":7}})",
        R"({"good":{"slot":"a"}})",
        R"({"trial":{"slot":"a","version":4}})",
        R"({"trial":{"slot":"a","version":4,"attempts":4294967296}})",
        R"({"trial":{"slot":"a","version":4,"attempts":-1}})",
        R"({"blocked":[1,"2"]})",
        R"({"blocked":{}})",
        R"({"lastRollback":{"version":3}})",
        R"({"revokeSequence":-1})",
        R"({"revokeSequence":1.5})",
        R"([])",
        "{",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(BundleState::parse(text).has_value()) << text;
    }
}

TEST(StateFile, OfMoreThan65535BytesIsIgnored) {
    std::string text = "{\"revokeSequence\":4}";
    // The text has 20 bytes. Without its brace 19 remain, and 65515 spaces plus the brace bring it
    // to 65535. The padding sits inside the object, so it stays valid JSON.
    const std::string padded = text.substr(0, text.size() - 1) + std::string(65535 - text.size(), ' ') + "}";
    ASSERT_EQ(padded.size(), 65535u);
    EXPECT_TRUE(BundleState::parse(padded).has_value());
    // A trailing space is harmless in JSON, so only the length can cause this refusal.
    EXPECT_FALSE(BundleState::parse(padded + " ").has_value());
}

TEST(PlanInstall, ChoosesTheFreeSlotOrRefuses) {
    struct Case {
        const char* name;
        std::optional<SlotRef> good;
        std::optional<Trial> trial;
        std::vector<std::uint64_t> blocked;
        std::uint64_t version;
        std::optional<Slot> slot;
        std::optional<InstallRefusal> refusal;
    };
    // Each row expects either a slot or a refusal, never both. A block outranks the other
    // refusals: 9 with a trial pending is Blocked, not NoFreeSlot. The version must also exceed a
    // trial that stands alone, so 5 is refused beside trial 8 although slot b is free.
    const Case cases[] = {
        {"empty, version 1", {}, {}, {}, 1, Slot::A, {}},
        {"empty, version 0", {}, {}, {}, 0, {}, InstallRefusal::NotNewer},
        {"good 7 in a, 8", SlotRef{Slot::A, 7}, {}, {}, 8, Slot::B, {}},
        {"good 7 in b, 8", SlotRef{Slot::B, 7}, {}, {}, 8, Slot::A, {}},
        {"good 7, 7", SlotRef{Slot::A, 7}, {}, {}, 7, {}, InstallRefusal::NotNewer},
        {"good 7, 6", SlotRef{Slot::A, 7}, {}, {}, 6, {}, InstallRefusal::NotNewer},
        {"trial 8, 8", SlotRef{Slot::A, 7}, Trial{Slot::B, 8}, {}, 8, {}, InstallRefusal::NotNewer},
        {"trial 8, 9", SlotRef{Slot::A, 7}, Trial{Slot::B, 8}, {}, 9, {}, InstallRefusal::NoFreeSlot},
        {"trial 8 only, 5", {}, Trial{Slot::A, 8}, {}, 5, {}, InstallRefusal::NotNewer},
        {"blocked before all", SlotRef{Slot::A, 7}, {}, {9}, 9, {}, InstallRefusal::Blocked},
        {"blocked with a trial", SlotRef{Slot::A, 7}, Trial{Slot::B, 8}, {9}, 9, {}, InstallRefusal::Blocked},
    };
    for (const Case& c : cases) {
        BundleState state;
        state.good = c.good;
        state.trial = c.trial;
        state.blocked = c.blocked;
        const auto plan = state.plan_install(c.version);
        EXPECT_EQ(plan.slot, c.slot) << c.name;
        EXPECT_EQ(plan.refusal, c.refusal) << c.name;
    }
}

TEST(BlockedList, KeepsThe320NewestDistinctVersions) {
    BundleState state;
    for (std::uint64_t v = 1; v <= 320; ++v) state.block_version(v);
    // A version already on the list adds no entry and pushes none out, so 1 stays in front.
    state.block_version(5);
    EXPECT_EQ(state.blocked.size(), 320u);
    EXPECT_EQ(state.blocked.front(), 1u);
    // The list is full, so the oldest entry makes room: 1 leaves, 2 moves to the front and 321
    // goes to the end.
    state.block_version(321);
    EXPECT_EQ(state.blocked.size(), 320u);
    EXPECT_EQ(state.blocked.front(), 2u);
    EXPECT_EQ(state.blocked.back(), 321u);
}

TEST(Demotion, BlocksTheGoodBundleAndPromotesPrevious) {
    BundleState state;
    state.good = SlotRef{Slot::A, 7};
    state.previous = SlotRef{Slot::B, 6};
    // Version 7 is blocked and recorded with the reason, while 6 moves from previous to good and
    // keeps its slot b. Previous is then empty, so a second demotion would have nothing to
    // promote.
    state.demote_good("file-mismatch");
    EXPECT_EQ(state.good, (SlotRef{Slot::B, 6}));
    EXPECT_FALSE(state.previous.has_value());
    EXPECT_EQ(state.blocked, std::vector<std::uint64_t>{7});
    EXPECT_EQ(state.last_rollback, (Rollback{7, "file-mismatch"}));
}

}  // namespace
}  // namespace corvent::bundle
