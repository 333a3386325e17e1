// The Claude protection commands over account states in real data folders:
// the save's checks and where it stores, the status it answers, and the
// live state of a connection through the stand-in core.
#include <gtest/gtest.h>

#include <thread>

#include "app_state_fixture.hpp"
#include "corvent/claude_protection/claude_protection.hpp"
#include "corvent/login/session_secrets.hpp"
#include "corvent/login/source_book.hpp"
#include "runtime_test_support.hpp"

namespace corvent::claude_protection {
namespace {

using login::test::DataFolder;
using profile::ClaudeProtectionPlan;

ClaudeProtectionPlan plan(bool enabled, std::optional<std::string> primary, std::optional<std::string> backup = {}) {
    return ClaudeProtectionPlan{enabled, std::move(primary), std::move(backup)};
}

// Polls every 10 ms for up to 60 seconds. The condition is tried before the deadline is looked at,
// so it runs at least once and may have side effects on each round.
bool eventually(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Each test gets its own data folder and runtime folder. The runtime is declared last and so
// destroyed first, while the folder and the seams it was created with still exist.
class ClaudeProtection : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = client_runtime::RuntimeAppState::create(client_runtime::core_fixture_dir(), runtime_dir.path(),
                                                               true, seams.seams());
        ASSERT_TRUE(created) << created.error();
        runtime.emplace(std::move(*created));
    }
    void TearDown() override {
        // The runtime is empty when its creation failed in SetUp, and TearDown runs even then,
        // hence the check.
        if (runtime) (void)runtime->disconnect();
    }
    // Alice signed in with a profile whose "Claude" group offers node-0 and node-1.
    std::shared_ptr<login::AppState> signed_in(bool claude_group = true) {
        folder.commit("gen-1", login::test::profile_yaml(3, 0, claude_group), 3);
        return login::test::build_state(folder);
    }
    // Hands the plan over directly, without the JSON reader, so these tests cover the save's own
    // checks; the reader has its own test below.
    std::expected<ProtectionStatus, std::string> save(login::AppState& state, const ClaudeProtectionPlan& p) {
        return claude_protection_save(state, *runtime, SaveRequest{p});
    }

    DataFolder folder;
    corvent::testing::TempDir runtime_dir;
    client_runtime::TestSeams seams;
    std::optional<client_runtime::RuntimeAppState> runtime;
};

TEST(ClaudeProtectionRequest, ObjectOrArrayAndNothingElse) {
    // Each case pairs an argument text with either the plan it must give or the exact refusal. The
    // first two show that null and a left-out key both become an empty exit.
    const std::vector<std::pair<std::string, std::expected<ClaudeProtectionPlan, std::string>>> cases = {
        {R"({"enabled":true,"primary":"a","backup":null})", plan(true, "a")},
        {R"({"enabled":false})", plan(false, std::nullopt)},
        {R"([true,"a","b"])", plan(true, "a", "b")},
        {R"({"enabled":true,"mode":"x"})",
         std::unexpected(std::string("unknown field `mode`, expected one of `enabled`, `primary`, `backup`"))},
        {R"({"primary":"a"})", std::unexpected(std::string("missing field `enabled`"))},
        {R"({"enabled":1})", std::unexpected(std::string("invalid type for \"enabled\": expected a boolean"))},
        {R"([true,"a"])", std::unexpected(std::string("invalid length 2, expected 3 elements"))},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        // The parse result is dereferenced unchecked, so each case text must be valid JSON; only
        // the shape of the value is under test.
        const auto parsed = SaveRequest::from_json(*json::parse_strict(text));
        if (expected) {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(parsed->plan, *expected);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), expected.error());
        }
    }
}

TEST_F(ClaudeProtection, RefusedPlansStoreNothing) {
    const auto state = signed_in();
    // The blank primary and the spaced " node-0 " are refused only because the plan is normalised
    // before it is checked: trimmed, the first names no exit and the second equals the primary.
    // The last two cases pass those checks and fail against the candidates of the committed
    // profile.
    const std::vector<std::pair<ClaudeProtectionPlan, std::string_view>> cases = {
        {plan(true, "  "), kNoPrimary},
        {plan(true, std::nullopt), kNoPrimary},
        {plan(true, "node-0", " node-0 "), "备用出口不能与主出口相同"},
        {plan(true, "node-2"), kPrimaryGone},
        {plan(true, "node-0", "node-9"), kBackupGone},
    };
    for (const auto& [p, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(save(*state, p), std::unexpected(std::string(text)));
    }
    // Both places are looked at, the map in memory and the plan file, because a successful save
    // fills both.
    EXPECT_TRUE(state->claude_plans().plans().empty());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / login::kClaudePlanFile));
}

TEST_F(ClaudeProtection, WithoutSessionOrClaudeGroup) {
    // Built before anything is committed to the folder, so this state has no session. The plan
    // itself is valid, which lets the save get as far as the session check.
    const auto nobody = login::test::build_state(folder);
    EXPECT_EQ(save(*nobody, plan(true, "node-0")), std::unexpected(std::string(kSignInFirst)));
    const auto status = claude_protection_snapshot(*nobody, *runtime);
    // Comparing the whole text pins the key names, their order and the nulls that stand for absent
    // exits and an absent active node.
    EXPECT_EQ(status.to_json().dump(),
              R"({"supported":false,"plan":{"enabled":false,"primary":null,"backup":null},"availableNodes":[],)"
              R"("missingNodes":[],"state":"disabled","activeNode":null})");
    // Now there is a session and a profile, but the profile lacks the group, so the refusal comes
    // from the candidate lookup.
    const auto state = signed_in(false);
    EXPECT_EQ(save(*state, plan(true, "node-0")), std::unexpected(std::string(kNoClaudeGroup)));
}

TEST_F(ClaudeProtection, SavedForTheHomeSourceAndReported) {
    const auto state = signed_in();
    const auto saved = save(*state, plan(true, " node-0 ", "node-1"));
    ASSERT_TRUE(saved) << saved.error();
    // The plan is stored in its normalised form: " node-0 " was given and "node-0" is found under
    // the home source's key.
    EXPECT_EQ(state->claude_plans().find(login::home_source_key("Alice")), plan(true, "node-0", "node-1"));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / login::kClaudePlanFile));
    EXPECT_TRUE(saved->supported);
    EXPECT_EQ(saved->available_nodes, (std::vector<std::string>{"node-0", "node-1"}));
    EXPECT_TRUE(saved->missing_nodes.empty());
    EXPECT_EQ(saved->state, ProtectionState::Configured);  // not connected
    EXPECT_EQ(saved->active_node, std::nullopt);

    // Switching off goes through the same save and needs no exits. The status returns before it
    // looks at the core, so the state is disabled whatever is running.
    const auto disabled = save(*state, plan(false, std::nullopt));
    ASSERT_TRUE(disabled) << disabled.error();
    EXPECT_EQ(disabled->state, ProtectionState::Disabled);
    EXPECT_EQ(disabled->plan, plan(false, std::nullopt));
}

TEST_F(ClaudeProtection, UnknownSubscriptionLinkGetsAnItemAndItsKey) {
    const auto state = signed_in();
    const std::string link = "https://subs.example.net/s/imported";
    // Replacing the stored link makes the active source differ from the home source, which sends
    // the save through the source book to find or add an item.
    ASSERT_TRUE(state->store_session_secrets(login::SessionSecrets{secret::SecretText(link)}));
    ASSERT_TRUE(save(*state, plan(true, "node-1")));
    const auto book = login::load_source_book(*state->secret_store());
    ASSERT_TRUE(book);
    ASSERT_EQ(book->items.size(), 1U);
    EXPECT_EQ(book->items[0].url, link);
    EXPECT_EQ(book->items[0].name, login::kImportedSourceName);
    // The plan must sit under the new item's key and not the home source's, or the lookup of the
    // active plan below would miss it.
    EXPECT_EQ(state->claude_plans().find(login::item_source_key(book->items[0].id)), plan(true, "node-1"));
    // The plan in force is found under the same key.
    EXPECT_EQ(state->active_claude_plan(), plan(true, "node-1"));
    // A second save finds the item and adds none.
    ASSERT_TRUE(save(*state, plan(true, "node-0")));
    EXPECT_EQ(login::load_source_book(*state->secret_store())->items.size(), 1U);
}

TEST_F(ClaudeProtection, PlanFileNotWrittenLeavesTheMapAlone) {
    const auto state = signed_in();
    // A folder where the file should go: the replace step cannot put it there.
    std::filesystem::create_directories(folder.path() / login::kClaudePlanFile / "x");
    // The plan passes every check, so the refusal can only come from the write itself.
    EXPECT_EQ(save(*state, plan(true, "node-0")), std::unexpected(std::string(kSaveFailed)));
    // A failed write must leave memory as it was; otherwise the plan would be in force until a
    // restart and then be gone.
    EXPECT_TRUE(state->claude_plans().plans().empty());
    EXPECT_EQ(state->active_claude_plan(), login::disabled_claude_plan());
}

TEST_F(ClaudeProtection, LiveStateOfTheProtectedGroup) {
    const auto state = signed_in();
    ASSERT_TRUE(save(*state, plan(true, "node-0", "node-1")));
    // Connected with the profile before the save: the plan is not running yet.
    const auto committed = state->committed_profile();
    // The committed text has no plan applied, so it differs from the protected profile and the
    // status stops at configured without asking the core for the group's member.
    ASSERT_TRUE(runtime->connect({}, {"Sub", committed->text}));
    EXPECT_EQ(claude_protection_snapshot(*state, *runtime).state, ProtectionState::Configured);
    ASSERT_TRUE(runtime->disconnect());

    const auto protected_profile = state->runtime_profile();
    ASSERT_TRUE(protected_profile);
    ASSERT_TRUE(runtime->connect({}, {"Sub", protected_profile->text}));
    // The group runs on the primary, not yet measured: a background test is asked for.
    const auto first = claude_protection_snapshot(*state, *runtime);
    // Unverified together with a named node shows that the core did answer and that only the delay
    // was lacking. Without an answer the node would be empty too.
    EXPECT_EQ(first.state, ProtectionState::Unverified);
    EXPECT_EQ(first.active_node, "node-0");
    // The snapshot is taken anew on each round, since the state changes only once the background
    // test has put a usable delay into the cache.
    ASSERT_TRUE(eventually([&] {
        return claude_protection_snapshot(*state, *runtime).state == ProtectionState::ActivePrimary;
    }));
}

TEST_F(ClaudeProtection, GroupWithoutUsableExitsIsBlocked) {
    const auto state = signed_in();
    // Stored before the subscription dropped its exit: the protected group
    // has nothing left but REJECT.
    state->set_claude_plan(login::home_source_key("Alice"), plan(true, "gone"));
    // Setting the plan directly goes around the save, which would refuse "gone" because it is not
    // among the candidates.
    const auto protected_profile = state->runtime_profile();
    ASSERT_TRUE(protected_profile);
    ASSERT_TRUE(runtime->connect({}, {"Sub", protected_profile->text}));
    const auto status = claude_protection_snapshot(*state, *runtime);
    EXPECT_EQ(status.state, ProtectionState::Blocked);
    // REJECT ends the decision before a node is recorded, so a blocked group names no active node.
    EXPECT_EQ(status.active_node, std::nullopt);
    // The missing exits are worked out from the plan and the candidates before the live state, so
    // they are reported for a blocked group as well.
    EXPECT_EQ(status.missing_nodes, (std::vector<std::string>{"gone"}));
}

}  // namespace
}  // namespace corvent::claude_protection
