// Importing a subscription link and refreshing the current subscription: what each commits, what a refusal, a
// sign-out, a failed commit, the core check and the time limit leave behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "subscription_fixture.hpp"

namespace corvent::login {
namespace {

using namespace std::chrono_literals;
using json::Json;
using secret::SecretText;
using test::kRejectedProfile;
using test::SubscriptionFlow;

const std::filesystem::path kCoreFolder = CORVENT_LOGIN_CORE_DIR;

const SessionSecrets kEarlierSecrets{SecretText("https://old.example/s"), {}, {}, {}, {}};

// "profiles/generations" as a file: no generation can be committed.
void block_generations(const SubscriptionFlow& flow) {
    test::write_file(flow.folder.profiles() / "generations", "blocked");
}

std::string name_of(const Json& result) {
    const Json& name = result["subscription"]["name"];
    return name.is_null() ? "(null)" : name.get<std::string>();
}

TEST(SubscriptionImport, RefusesUnsafeLinksBeforeTheOperationBegins) {
    struct Case {
        std::string link;
        std::string expected;  // with another operation holding the slot
    };
    const std::vector<Case> cases = {
        {"http://sub.example/s", "unsupported"},
        {"https://user:pw@sub.example/s", "unsupported"},
        {"https://LOCALHOST/s", "unsupported"},
        {"https://printer.local/s", "unsupported"},
        {"https://10.1.2.3/s", "unsupported"},
        {"https://[::1]/s", "unsupported"},
        {"https://[fd12::1]/s", "unsupported"},
        // Allowed by the rule, so it meets the operation that holds the slot.
        {"https://100.64.0.1/s", "busy"},
        {"  https://sub.example/s  ", "busy"},
    };
    SubscriptionFlow flow;
    auto other = flow.state->operation_slot().begin_operation("other");
    ASSERT_TRUE(other);
    for (const Case& c : cases) EXPECT_EQ(test::failure(flow.import(c.link)), c.expected) << c.link;
    EXPECT_TRUE(flow.fetches().empty());
    EXPECT_EQ(flow.state->operation_slot().running(), "other");
}

TEST(SubscriptionImport, OverAPanelSessionStartsASessionOfTheLinkAlone) {
    SubscriptionFlow flow;
    flow.sign_in_panel();
    const SourceItem mine = test::book_item(test::item_id(1), "Mine", test::kThirdLink);
    SourceBook before = flow.book();
    before.items.push_back(mine);
    flow.save_book(before);

    flow.services.fetcher->script(test::body_answer(3, "Imported", "\"e1\""));
    const auto result = flow.import("  " + std::string(test::kOtherLink) + " ");
    ASSERT_TRUE(result) << test::failure(result);

    EXPECT_EQ(flow.secrets(), (SessionSecrets{SecretText(test::kOtherLink), {}, {}, {}, SecretText("\"e1\"")}));
    EXPECT_EQ((*result)["session"]["proxyOnly"], true);
    EXPECT_EQ((*result)["session"]["displayName"], std::string(kImportedSourceName));
    EXPECT_EQ(name_of(*result), "Imported");
    EXPECT_EQ((*result)["profile"]["nodeCount"], 3);
    EXPECT_EQ((*result)["notModified"], false);
    EXPECT_TRUE(flow.state->session_summary().proxy_only);
    // The trimmed link, plainly: the import has no home source to announce the core's types for.
    EXPECT_EQ(flow.fetches(), (std::vector<testing::SubscriptionFetchCall>{{std::string(test::kOtherLink),
                                                                            std::nullopt, false}}));
    // The sources stay; only a sign-in starts a new account.
    EXPECT_EQ(flow.book().items, std::vector<SourceItem>{mine});
}

TEST(SubscriptionRefresh, NotModifiedUpdatesOnlyTheUsageAndTheStatistics) {
    SubscriptionFlow flow;
    flow.sign_in_panel();
    flow.services.fetcher->script(test::body_answer(2, "Gold", "\"e1\"", test::usage_update(1, 2, 100)));
    ASSERT_TRUE(flow.refresh("ref-1"));
    const std::vector<std::string> generations = flow.generations();

    flow.services.fetcher->script(test::not_modified_answer("\"e2\"", test::usage_update(std::nullopt, 50, 200)));
    const auto result = flow.refresh("ref-2");
    ASSERT_TRUE(result) << test::failure(result);

    EXPECT_EQ((*result)["notModified"], true);
    EXPECT_EQ((*result)["profile"]["nodeCount"], 2);
    EXPECT_EQ(name_of(*result), "Gold");
    EXPECT_EQ(flow.generations(), generations);
    const auth::SubscriptionUsage merged{1, 50, 200, std::nullopt};
    EXPECT_EQ(flow.state->session().account->usage, merged);
    const auto book = flow.book();
    ASSERT_TRUE(book.home_stats);
    EXPECT_EQ(book.home_stats->usage, merged);
    EXPECT_EQ(book.home_stats->etag, "\"e2\"");
    EXPECT_EQ(flow.secrets()->subscription_etag, SecretText("\"e2\""));
    // The stored ETag went with the second download, which announced the core's types for the home source.
    ASSERT_EQ(flow.fetches().size(), 2u);
    EXPECT_EQ(flow.fetches()[1], (testing::SubscriptionFetchCall{std::string(test::kLink), "\"e1\"", true}));
}

TEST(SubscriptionRefresh, RecordsTheStatisticsOfANewBody) {
    SubscriptionFlow flow;
    flow.sign_in_panel();
    flow.services.fetcher->script(test::body_answer(4, "Gold", "\"e3\"", test::usage_update(std::nullopt, 5, 9)));
    const auto result = flow.refresh();
    ASSERT_TRUE(result) << test::failure(result);
    EXPECT_EQ((*result)["profile"]["nodeCount"], 4);

    // The refresh holds the book's lock itself, so a best-effort attempt would always have found it taken.
    const auto book = flow.book();
    ASSERT_TRUE(book.home_stats);
    EXPECT_EQ(book.home_stats->etag, "\"e3\"");
    EXPECT_EQ(book.home_stats->usage, (auth::SubscriptionUsage{0, 5, 9, std::nullopt}));
    EXPECT_GT(book.home_stats->updated_at_ms, 0u);
    // The panel values stay with the new ETag.
    const auto secrets = flow.secrets();
    ASSERT_TRUE(secrets);
    EXPECT_EQ(secrets->panel_authorization, SecretText(test::kAuthorization));
    EXPECT_EQ(secrets->subscription_etag, SecretText("\"e3\""));
}

TEST(SubscriptionRefresh, KeepsTheNameTheUserGaveTheSource) {
    SubscriptionFlow flow;
    flow.import_session(test::kOtherLink);
    ASSERT_TRUE(flow.list());  // the imported link becomes an item
    const std::string id = flow.book().items.at(0).id;
    ASSERT_TRUE(flow.rename(id, "Mine"));

    flow.services.fetcher->script(test::body_answer(2, "Server's own name"));
    const auto result = flow.refresh();
    ASSERT_TRUE(result) << test::failure(result);

    EXPECT_EQ((*result)["session"]["subscription"]["name"], "Mine");
    const SessionState session = flow.state->session();
    EXPECT_EQ(session.account->profile_name, "Mine");
    ASSERT_TRUE(session.summary);
    EXPECT_EQ(session.summary->subscription_name, "Mine");
}

TEST(SubscriptionFlows, ASignOutWhileDownloadingCommitsNothing) {
    struct Case {
        const char* flow;
        std::function<void(SubscriptionFlow&)> arrange;
        std::function<AccountCommandResult(SubscriptionFlow&)> run;
    };
    const std::vector<Case> cases = {
        {"import", [](SubscriptionFlow&) {}, [](SubscriptionFlow& f) { return f.import(test::kOtherLink); }},
        {"refresh", [](SubscriptionFlow& f) { f.sign_in_panel(); }, [](SubscriptionFlow& f) { return f.refresh(); }},
    };
    for (const Case& c : cases) {
        SubscriptionFlow flow;
        c.arrange(flow);
        const std::size_t fetches = flow.fetches().size();
        flow.services.fetcher->close_gate();
        flow.services.fetcher->script(test::body_answer());
        auto running = test::in_background([&] { return c.run(flow); });
        flow.services.fetcher->wait_for_calls(fetches + 1);
        ASSERT_TRUE(flow.sign_out()) << c.flow;

        EXPECT_EQ(test::failure(running.get()), "cancelled") << c.flow;
        EXPECT_FALSE(flow.secrets()) << c.flow;
        EXPECT_FALSE(flow.has_file("profiles/current.json")) << c.flow;
        EXPECT_FALSE(flow.state->has_session()) << c.flow;
        EXPECT_FALSE(flow.book_stored()) << c.flow;
        EXPECT_EQ(flow.state->operation_slot().running(), std::nullopt) << c.flow;
    }
}

TEST(SubscriptionImport, AFailedCommitPutsTheEarlierSecretsBack) {
    struct Case {
        const char* before;
        std::optional<SessionSecrets> earlier;
    };
    const std::vector<Case> cases = {{"earlier secrets", kEarlierSecrets}, {"none", std::nullopt}};
    for (const Case& c : cases) {
        SubscriptionFlow flow;
        if (c.earlier) {
            ASSERT_TRUE(flow.state->store_session_secrets(*c.earlier));
        }
        block_generations(flow);
        flow.services.fetcher->script(test::body_answer());
        EXPECT_EQ(test::failure(flow.import(test::kOtherLink)), "storage") << c.before;
        if (c.earlier) {
            EXPECT_EQ(flow.secrets(), *c.earlier) << c.before;
        } else {
            EXPECT_EQ(flow.secrets(), std::unexpected(LoginError::of(LoginError::Kind::AuthRejected))) << c.before;
        }
        EXPECT_FALSE(flow.state->has_session()) << c.before;
    }
}

TEST(SubscriptionImport, ANotModifiedAnswerToAnImportIsAnInvalidResponse) {
    SubscriptionFlow flow;
    flow.services.fetcher->script(test::not_modified_answer("\"e1\""));
    EXPECT_EQ(test::failure(flow.import(test::kOtherLink)), "invalid_response");
    EXPECT_FALSE(flow.secrets());
}

TEST(SubscriptionImport, AProfileThatDoesNotBuildFailsWithProfile) {
    SubscriptionFlow flow;
    flow.services.fetcher->script(test::body_of("proxies: []\n"));
    EXPECT_EQ(test::failure(flow.import(test::kOtherLink)), "profile");
    EXPECT_FALSE(flow.secrets());
    EXPECT_TRUE(flow.generations().empty());
}

TEST(SubscriptionImport, OnlyAProfileTheCoreRefusesFailsTheImport) {
    struct Case {
        const char* name;
        std::string yaml;
        bool checked;
        bool commits;
    };
    const std::vector<Case> cases = {
        {"accepted", test::profile_yaml(2), true, true},
        {"refused", kRejectedProfile, true, false},
        // The stand-in core never answers on this profile: a check without an answer proves nothing.
        {"no answer", "x-standin: {check-hang: true}\n" + test::profile_yaml(2), true, true},
        {"refused, but no core check configured", kRejectedProfile, false, true},
    };
    for (const Case& c : cases) {
        SubscriptionFlow flow;
        if (c.checked) {
            flow.state->set_core_check(
                CoreCheck{kCoreFolder / "mihomo.exe", flow.folder.path() / "runtime" / "core-check", 1500ms});
        }
        flow.services.fetcher->script(test::body_of(c.yaml));
        EXPECT_EQ(test::failure(flow.import(test::kOtherLink)), c.commits ? "succeeded" : "profile") << c.name;
        EXPECT_EQ(flow.state->has_session(), c.commits) << c.name;
        EXPECT_EQ(flow.secrets().has_value(), c.commits) << c.name;
    }
}

TEST(SubscriptionRefresh, NeedsASignedInSession) {
    SubscriptionFlow flow;
    EXPECT_EQ(test::failure(flow.refresh()), "auth_rejected");
    EXPECT_TRUE(flow.fetches().empty());
    EXPECT_EQ(flow.state->operation_slot().running(), std::nullopt);
}

TEST(SubscriptionFlows, TheLimitEndsADownloadThatDoesNotAnswer) {
    SubscriptionFlow flow;
    flow.services.fetcher->close_gate();
    auto running = test::in_background([&] { return flow.import(test::kOtherLink); });
    flow.services.fetcher->wait_for_calls(1);
    flow.clock->advance(kSubscriptionLimit);

    EXPECT_EQ(test::failure(running.get()), "timeout");
    EXPECT_EQ(flow.state->operation_slot().running(), std::nullopt);
    EXPECT_FALSE(flow.secrets());
    EXPECT_FALSE(flow.state->has_session());
}

TEST(SubscriptionRefresh, WaitsForTheSourceBookWithinItsLimit) {
    SubscriptionFlow flow;
    flow.sign_in_panel();
    {
        // Held the way a source command holds it, the refresh waits with its slot claimed and then gives up.
        const std::lock_guard held(source_book_lock());
        auto running = test::in_background([&] { return flow.refresh("ref-wait"); });
        ASSERT_TRUE(test::wait_for_running(*flow.state, "ref-wait"));
        flow.clock->advance(kSubscriptionLimit);
        EXPECT_EQ(test::failure(running.get()), "timeout");
    }
    EXPECT_EQ(flow.fetches().size(), 0u);
    // The wait it abandoned took nothing with it.
    std::unique_lock free(source_book_lock(), std::try_to_lock);
    EXPECT_TRUE(free.owns_lock());
}

}  // namespace
}  // namespace corvent::login
