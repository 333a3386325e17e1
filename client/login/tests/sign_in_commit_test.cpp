// The sign-in's commit: what it writes, what it puts back when the profile store fails, what it removes of a
// previous session, and what a sign-out meanwhile leaves of it.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "corvent/login/sign_in.hpp"
#include "flow_fixture.hpp"

namespace corvent::login {
namespace {

using json::Json;
using secret::SecretText;
using test::Flow;
using test::PanelAnswer;

// Runs whole sign-ins over a scripted panel and checks what the commit leaves in the secrets, the
// session, the source book, the plans and the profile folder. A failing commit is forced by
// blocking the generations folder, and overlap by holding the source book's lock or by signing out
// from a progress callback. The secrets below hold a link only, so a session shown with them is
// proxy-only, while the fixture's own sign-in is not; that difference tells which secrets are in
// force.
const SessionSecrets kProxyOnlySecrets{SecretText("https://old.example/s"), {}, {}, {}, {}};

// "profiles/generations" as a file: no generation can be committed.
void block_generations(const Flow& flow) { test::write_file(flow.folder.profiles() / "generations", "blocked"); }

TEST(SignInCommit, AFailedProfileCommitPutsTheEarlierSecretsBack) {
    Flow flow;
    ASSERT_TRUE(flow.state->store_session_secrets(kProxyOnlySecrets));
    flow.state->set_session(AccountOnlyMetadata{"Old", "Old sub", std::nullopt}, nullptr);
    // Secures the starting point: were this false already, the same check after the failure would
    // say nothing about the secrets.
    ASSERT_TRUE(flow.state->session_summary().proxy_only);
    block_generations(flow);

    flow.services.auth->script_login(PanelAnswer{}.outcome());
    EXPECT_EQ(test::failure(flow.sign_in()), "storage");

    EXPECT_EQ(flow.secrets(), kProxyOnlySecrets);
    const SessionSummary after = flow.state->session_summary();
    EXPECT_EQ(after.display_name, "Old");
    // Shown from the secrets put back, not from those written for a moment.
    EXPECT_TRUE(after.proxy_only);
    // The phases end at "saving"; "complete" must not be reported for a commit that failed.
    EXPECT_EQ(flow.progress.phases(), (std::vector<std::string>{"fetching_config", "authenticating", "validating",
                                                                "saving"}));
}

TEST(SignInCommit, AFailedProfileCommitLeavesNoSecretsWhenThereWereNone) {
    Flow flow;
    block_generations(flow);
    flow.services.auth->script_login(PanelAnswer{}.outcome());
    EXPECT_EQ(test::failure(flow.sign_in()), "storage");
    // AuthRejected is how reading the secrets reports that none are stored.
    EXPECT_EQ(flow.secrets(), std::unexpected(LoginError::of(LoginError::Kind::AuthRejected)));
    EXPECT_FALSE(flow.state->has_session());
    EXPECT_FALSE(flow.state->session_summary().authenticated);
}

TEST(SignInCommit, RecordsTheHomeSourcesStatistics) {
    Flow flow;
    flow.sign_in_with();
    const auto book = load_source_book(*flow.state->secret_store());
    ASSERT_TRUE(book);
    ASSERT_TRUE(book->home_stats);
    // The account may come without usage; the statistics then hold a default one, not nothing.
    EXPECT_EQ(book->home_stats->usage, flow.state->session().account->usage.value_or(auth::SubscriptionUsage{}));
    EXPECT_GT(book->home_stats->updated_at_ms, 0u);
}

TEST(SignInCommit, ABookHeldByASourceOperationOnlyLosesTheStatistics) {
    Flow flow;
    // Held until the sign-in has ended. A sign-in that waited for this lock would hang at get(),
    // so its return shows that it goes on and leaves the statistics out.
    std::unique_lock held(source_book_lock());
    flow.services.auth->script_login(PanelAnswer{}.outcome());
    // The sign-in runs on a thread of its own, as it would beside the source operation.
    auto result = std::async(std::launch::async, [&] { return flow.sign_in(); }).get();
    held.unlock();

    EXPECT_TRUE(result) << test::failure(result);
    EXPECT_TRUE(flow.state->has_session());
    const auto book = load_source_book(*flow.state->secret_store());
    ASSERT_TRUE(book);
    EXPECT_FALSE(book->home_stats);
}

TEST(SignInCommit, ANewSessionDropsTheSourcesAndPlansOfThePreviousOne) {
    struct Case {
        const char* previous;
        std::function<void(Flow&)> arrange;
        bool dropped;
    };
    // Stored secrets count as a previous session even without a session record. With neither, the
    // sources and plans belong to nobody who is leaving and are kept.
    const std::vector<Case> cases = {
        {"a signed-in account", [](Flow& f) { f.sign_in_with(); }, true},
        {"stored secrets only", [](Flow& f) { ASSERT_TRUE(f.state->store_session_secrets(kProxyOnlySecrets)); },
         true},
        {"none", [](Flow&) {}, false},
    };
    for (const Case& c : cases) {
        Flow flow;
        c.arrange(flow);
        const SourceItem mine{"4a3c2b1d-0000-4000-8000-000000000001", "Mine", "https://mine.example/s", true, {}};
        // Saved after arrange and without home statistics, which overwrites those of a sign-in
        // made there. Statistics found at the end can therefore come only from the second sign-in.
        ASSERT_TRUE(flow.state->save_source_book(SourceBook{std::nullopt, {mine}, std::nullopt}));
        // Filed under "Acme" while the new account is "Bob Corp". The last row keeps it all the
        // same, so dropping depends on there being a previous session, not on the account's name.
        flow.state->set_claude_plan(home_source_key("Acme"), {true, std::string("node-0"), std::nullopt});

        PanelAnswer other;
        other.link = "https://sub.example/s/bob";
        other.document = test::carried_document(test::profile_yaml(3), "Bob Corp", "Silver");
        flow.sign_in_with(other);

        const auto book = load_source_book(*flow.state->secret_store());
        ASSERT_TRUE(book) << c.previous;
        EXPECT_EQ(book->items.empty(), c.dropped) << c.previous;
        EXPECT_EQ(flow.state->claude_plans().plans().empty(), c.dropped) << c.previous;
        EXPECT_TRUE(book->home_stats) << c.previous << ": the new session's statistics are recorded";
        EXPECT_EQ(flow.state->session_summary().display_name, "Bob Corp") << c.previous;
    }
}

// The sign-out runs inside the sign-in, once right after the panel's answer and once at the start
// of saving. The sign-in carries on after the callback and must notice that it was ended;
// otherwise it would write a session back after the sign-out had removed everything.
TEST(SignInCommit, ASignOutMeanwhileEndsTheSignInAsCancelled) {
    for (const std::string at : {"authenticating", "saving"}) {
        Flow flow;
        flow.sign_in_with();  // somebody was signed in before
        flow.services.auth->script_login(PanelAnswer{}.outcome());
        // Starts as an error, so a phase that never comes shows up as "not run" and does not pass
        // for a sign-out.
        AccountCommandResult signed_out = std::unexpected("not run");
        flow.progress.on_phase([&](const std::string& phase) {
            if (phase == at) signed_out = flow.sign_out();
        });
        Json request = test::sign_in_request();
        request["requestId"] = "req-2";

        EXPECT_EQ(test::failure(flow.sign_in(request)), "cancelled") << at;
        ASSERT_TRUE(signed_out) << at << ": " << test::failure(signed_out);
        EXPECT_EQ((*signed_out)["authenticated"], false);
        EXPECT_EQ(session_snapshot(*flow.state).value()["authenticated"], false) << at;
        EXPECT_FALSE(flow.secrets()) << at;
        // This file was there from the first sign-in. It must be gone and must not be written
        // again by the second.
        EXPECT_FALSE(flow.has_file("profiles/current.json")) << at;
        EXPECT_EQ(flow.state->operation_slot().running(), std::nullopt) << at;
    }
}

}  // namespace
}  // namespace corvent::login
