// The derived parts the session and profile snapshots show, kept between polls.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app_state_fixture.hpp"

namespace corvent::login {
namespace snapshot_parts_test_cases {
namespace {

using Plan = profile::ClaudeProtectionPlan;
using Names = std::vector<std::string>;
using secret::SecretText;
using test::build_state;
using test::DataFolder;
using test::profile_yaml;
using test::Services;

// A plan that is switched on with the given primary node and its last member unset; comparing
// whole plans therefore also checks that nothing has filled that member in.
Plan enabled(std::string_view primary) { return Plan{true, std::string(primary), std::nullopt}; }
// Only the link is set and the four other members stay empty, which is what makes proxy_only true
// in the tests below.
SessionSecrets link_only(std::string_view link) { return SessionSecrets{SecretText(link), {}, {}, {}, {}}; }

const std::string kLink = "https://s.test/a";

// The steps run in order on one state and each builds on what the earlier ones left behind, so
// moving or removing one changes what the later checks see. The book step, for example, gives the
// key source:i1 only because the step before it stored kLink.
TEST(SnapshotParts, EveryWriteThroughTheStateShowsInTheNextPoll) {
    DataFolder folder;
    folder.commit("gen", profile_yaml(3, 0, true), 3, "Alice", "Sub");
    auto state = build_state(folder);
    ASSERT_TRUE(state);
    const SourceBook book{std::nullopt, {SourceItem{"i1", "Mine", kLink, true, {}}}, {}};

    struct Step {
        const char* name;
        std::function<void(AppState&)> write;
        std::function<void(const SnapshotParts&)> check;
    };
    const std::vector<Step> steps = {
        {"nothing written yet", [](AppState&) {},
         [](const SnapshotParts& p) {
             // Without stored secrets the session does not count as proxy only, and the key is
             // derived from the committed account name.
             EXPECT_FALSE(p.proxy_only);
             EXPECT_EQ(p.active_source_key, home_source_key("Alice"));
             EXPECT_FALSE(p.claude_candidates);
         }},
        {"secrets of a plain link", [](AppState& s) { ASSERT_TRUE(s.store_session_secrets(link_only(kLink))); },
         [](const SnapshotParts& p) {
             EXPECT_TRUE(p.proxy_only);
             // The link is now known but no book item carries it, so there is no key to look up a
             // plan with.
             EXPECT_EQ(p.active_source_key, std::nullopt);
         }},
        {"a book naming the link", [&](AppState& s) { ASSERT_TRUE(s.save_source_book(book)); },
         [](const SnapshotParts& p) {
             EXPECT_EQ(p.custom_source_name, "Mine");
             EXPECT_EQ(p.active_source_key, "source:i1");
         }},
        {"a plan for the source", [](AppState& s) { s.set_claude_plan("source:i1", enabled("node-1")); },
         [](const SnapshotParts& p) {
             EXPECT_EQ(p.plan, enabled("node-1"));
             // The same profile was committed before the first step, where no candidates showed:
             // they appear only once the active source has an enabled plan.
             EXPECT_EQ(p.claude_candidates, (Names{"node-0", "node-1"}));
         }},
        {"the plan removed", [](AppState& s) { s.remove_claude_plan("source:i1"); },
         [](const SnapshotParts& p) {
             EXPECT_EQ(p.plan, disabled_claude_plan());
             EXPECT_FALSE(p.claude_candidates);
         }},
        {"plans cleared",
         [](AppState& s) {
             // The step before left no plan, so without this write the check would pass even if
             // clearing did nothing.
             s.set_claude_plan("source:i1", enabled("node-0"));
             s.clear_claude_plans();
         },
         [](const SnapshotParts& p) { EXPECT_EQ(p.plan, disabled_claude_plan()); }},
        {"a session without summary",
         [](AppState& s) {
             s.set_claude_plan("source:i1", enabled("node-0"));
             // The plan still applies although the account is now Bob, because the active key
             // follows the stored link and its book item, not the account name.
             s.set_session(AccountOnlyMetadata{"Bob", "Other", std::nullopt}, nullptr);
         },
         [](const SnapshotParts& p) {
             EXPECT_EQ(p.plan, enabled("node-0"));
             EXPECT_FALSE(p.claude_candidates);  // nothing to show them in
         }},
        {"a session with a summary",
         [](AppState& s) {
             s.set_session(AccountOnlyMetadata{"Bob", "Other", std::nullopt},
                           std::make_shared<const ProfileSummary>());
         },
         [](const SnapshotParts& p) { EXPECT_EQ(p.claude_candidates, (Names{"node-0", "node-1"})); }},
        {"the session cleared", [](AppState& s) { s.clear_session(); },
         [](const SnapshotParts& p) {
             // With no active key the plan stored under source:i1 no longer applies, while the
             // custom name is still found.
             EXPECT_EQ(p.active_source_key, std::nullopt);
             EXPECT_EQ(p.plan, disabled_claude_plan());
             EXPECT_EQ(p.custom_source_name, "Mine");
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.write(*state);
        const auto cached = state->snapshot_parts();
        // Comparing with a fresh computation catches any write that forgets to renew the kept
        // parts, even in members the step's own check does not look at.
        EXPECT_EQ(*cached, state->compute_snapshot_parts());
        step.check(*cached);
        EXPECT_EQ(state->snapshot_parts(), cached);  // the same parts until something changes
    }
}

TEST(SnapshotParts, APollDecryptsNothingUntilSomethingChanges) {
    DataFolder folder;
    folder.commit("gen", profile_yaml(3, 0, true), 3, "Alice", "Sub");
    const Services services;
    auto state = build_state(folder, services);
    ASSERT_TRUE(state);
    ASSERT_TRUE(state->store_session_secrets(link_only(kLink)));
    state->set_claude_plan(home_source_key("Alice"), enabled("node-0"));

    // Read after the writes, which may decrypt on their own account, so that only polls lie
    // between the two counts.
    const int after_writes = services.protector->unprotected();
    const auto first = state->snapshot_parts();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(state->snapshot_parts(), first);
    EXPECT_EQ(services.protector->unprotected(), after_writes);

    // A store changed behind the state's back shows once the state is told.
    ASSERT_TRUE(store_session_secrets(*state->secret_store(),
                                      SessionSecrets{SecretText(kLink), {}, SecretText("Bearer b"), {}, {}}));
    // The free function above wrote to the store without going through the state, so the poll
    // still answers from the link-only secrets.
    EXPECT_TRUE(state->snapshot_parts()->proxy_only);
    state->refresh_snapshot_parts();
    // The new secrets also carry an authorization, so the session is no longer proxy only.
    EXPECT_FALSE(state->snapshot_parts()->proxy_only);
    EXPECT_EQ(*state->snapshot_parts(), state->compute_snapshot_parts());
}

TEST(SnapshotParts, ACommitByAnotherInstanceSharingTheFolderShows) {
    DataFolder folder;
    folder.commit("gen-1", profile_yaml(3), 3, "Alice", "Sub");
    const Services services;
    auto state = build_state(folder, services);
    ASSERT_TRUE(state);
    // The plan is set before the profile has a group to apply it to, so the later change in the
    // candidates can only come from the second commit.
    state->set_claude_plan(home_source_key("Alice"), enabled("node-1"));
    EXPECT_FALSE(state->snapshot_parts()->claude_candidates);  // no Claude group yet

    // The other instance commits through its own store: a new generation, then the pointer.
    folder.commit("gen-2", profile_yaml(4, 0, true), 4, "Alice", "Sub");
    // Nobody calls refresh_snapshot_parts here, unlike in the test above: the poll itself has to
    // notice that another generation is current.
    EXPECT_EQ(state->snapshot_parts()->claude_candidates, (Names{"node-0", "node-1"}));
    EXPECT_EQ(*state->snapshot_parts(), state->compute_snapshot_parts());

    // Without the pointer file no generation is current, and the candidates taken from gen-2 must
    // go, again without the state being told.
    std::filesystem::remove(folder.profiles() / "current.json");
    EXPECT_FALSE(state->snapshot_parts()->claude_candidates);
}

}  // namespace
}  // namespace snapshot_parts_test_cases
}  // namespace corvent::login
