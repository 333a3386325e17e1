// The source commands: listing, switching, adding, removing, renaming and refreshing sources, the install the second
// panel back end uses, and the order in which they take the source book's lock and the operation slot.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "subscription_fixture.hpp"

namespace corvent::login {
namespace {

using namespace std::chrono_literals;
using json::Json;
using secret::SecretText;
using test::SubscriptionFlow;

// The piece is added whole, so 80 times 名 gives 80 characters in 240 bytes, which lets a test tell
// a character limit from a byte limit.
std::string repeated(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// A failed listing is recorded and gives an empty vector, since the fatal ASSERT macros need a
// function that returns void. A caller therefore has to check the size before it indexes the
// result.
std::vector<SourceView> views_of(SubscriptionFlow& flow) {
    auto views = list_sources(*flow.state);
    EXPECT_TRUE(views) << (views ? "" : login_error_code(views.error()));
    return views ? *views : std::vector<SourceView>{};
}

TEST(SourceList, IsEmptyWhileSignedOut) {
    SubscriptionFlow flow;
    const auto listed = flow.list();
    ASSERT_TRUE(listed) << test::failure(listed);
    EXPECT_EQ(*listed, Json::array());
    // Listing can write to the book, as the next test shows, but must not create one while nobody
    // is signed in.
    EXPECT_FALSE(flow.book_stored());
}

// Listing has a side effect here: the session's link is in no item yet, so it is added to the book
// and saved under the fallback name.
TEST(SourceList, ASessionOfAPlainLinkListsThatLinkAsASource) {
    SubscriptionFlow flow;
    flow.import_session(test::kOtherLink);
    const auto views = views_of(flow);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].name, kImportedSourceName);
    EXPECT_TRUE(views[0].active);
    EXPECT_FALSE(views[0].home);
    EXPECT_EQ(views[0].host, "other.example");
    // Saved, and added only once.
    const auto book = flow.book();
    ASSERT_EQ(book.items.size(), 1u);
    EXPECT_EQ(book.items[0].id, views[0].id);
    // The second listing finds the saved item by its link; without that lookup each poll would add
    // another copy.
    EXPECT_EQ(views_of(flow).size(), 1u);
    EXPECT_EQ(flow.book().items.size(), 1u);
}

TEST(SourceList, APanelSessionShowsItsHomeSourceFirst) {
    const SourceStats home_stats{{1, 2, 3, std::nullopt}, 77, "\"h\""};
    struct Case {
        const char* book;
        SourceBook stored;
        std::vector<SourceView> expected;
    };
    const SourceItem other = test::book_item(test::item_id(1), "Other", test::kThirdLink);
    // The first two books have no home, so the account's subscription takes its place and is
    // active, with no host to show. In the third the home link is not the one the session uses, so
    // that entry is listed as inactive under its own name and host.
    const std::vector<Case> cases = {
        {"no home: the account's subscription stands in, named by the account",
         SourceBook{std::nullopt, {}, home_stats},
         {SourceView{"home", "Gold", true, true, std::nullopt, home_stats}}},
        {"no home and no statistics: the account's usage, never downloaded",
         SourceBook{},
         {SourceView{"home", "Gold", true, true, std::nullopt, SourceStats{{0, 0, 500, std::nullopt}, 0, {}}}}},
        {"a home that is not in use, and an item",
         SourceBook{HomeSource{"https://home.example/s", "Family"}, {other}, std::nullopt},
         {SourceView{"home", "Family", false, true, std::nullopt, std::nullopt},
          SourceView{other.id, "Other", false, false, "third.example:8443", std::nullopt}}},
    };
    for (const Case& c : cases) {
        SubscriptionFlow flow;
        flow.sign_in_panel();
        const SessionState session = flow.state->session();
        AccountOnlyMetadata account = *session.account;
        // A total of 500 occurs nowhere else, so when it turns up in a view it must come from the
        // account. The third case shows no statistics at all: a home stored in the book does not
        // borrow the account's numbers.
        account.usage = auth::SubscriptionUsage{0, 0, 500, std::nullopt};
        flow.state->set_session(account, session.summary);
        flow.save_book(c.stored);
        EXPECT_EQ(views_of(flow), c.expected) << c.book;
    }
}

// Only the lowercase word home stands for the home source. Any other spelling is looked up as an
// item id, and the refusal has to come before a download and leave the operation slot free.
TEST(SourceSwitch, HomeInCapitalsIsAnItemIdAndUnknown) {
    SubscriptionFlow flow;
    flow.sign_in_panel();
    EXPECT_EQ(test::failure(flow.switch_to("HOME")), "unsupported");
    EXPECT_TRUE(flow.fetches().empty());
    EXPECT_EQ(flow.state->operation_slot().running(), std::nullopt);
}

TEST(SourceSwitch, SwitchingKeepsThePanelSignIn) {
    SubscriptionFlow flow;
    flow.sign_in_panel();
    const SourceItem mine = test::book_item(test::item_id(1), "Mine", test::kOtherLink);
    flow.save_book(SourceBook{std::nullopt, {mine}, std::nullopt});

    // Adding a link the book knows switches to that item.
    flow.services.fetcher->script(test::body_answer(3, "Server name", "\"a1\""));
    // The blanks around the link are trimmed before the book is searched. Otherwise the link would
    // not match Mine and a second item would appear.
    const auto added = flow.add("  " + std::string(test::kOtherLink) + "\t");
    ASSERT_TRUE(added) << test::failure(added);
    // The item's own name wins over the server name that came with the answer.
    EXPECT_EQ((*added)["subscription"]["name"], "Mine");
    EXPECT_EQ((*added)["profile"]["nodeCount"], 3);
    // The panel authorization survives the switch, so the session is still that of an account and
    // keeps its display name.
    EXPECT_EQ((*added)["session"]["proxyOnly"], false);
    EXPECT_EQ((*added)["session"]["displayName"], "Acme");
    // Only the first and the last member change, the link and its ETag. The three panel members
    // between them have to be carried over, or switching would sign the user out of the panel.
    EXPECT_EQ(flow.secrets(), (SessionSecrets{SecretText(test::kOtherLink), SecretText("tok-1"),
                                              SecretText(test::kAuthorization), SecretText(test::kApiBase),
                                              SecretText("\"a1\"")}));
    SourceBook book = flow.book();
    ASSERT_EQ(book.items.size(), 1u);
    EXPECT_EQ(book.items[0].name, "Mine");
    ASSERT_TRUE(book.items[0].stats);
    EXPECT_EQ(book.items[0].stats->etag, "\"a1\"");
    // The subscription it left stays reachable as the home source.
    EXPECT_EQ(book.home, (HomeSource{std::string(test::kLink), "Gold"}));

    flow.services.fetcher->script(test::body_answer(2, "Gold", "\"h1\""));
    const auto home = flow.switch_to("home", "sw-2");
    ASSERT_TRUE(home) << test::failure(home);
    EXPECT_EQ(flow.secrets()->subscription_link, SecretText(test::kLink));
    EXPECT_EQ(flow.secrets()->panel_authorization, SecretText(test::kAuthorization));
    // Neither switch sends an ETag, although one was stored by the time of the second, because a
    // switch needs a full body. The last member is set only for the home source.
    EXPECT_EQ(flow.fetches(), (std::vector<testing::SubscriptionFetchCall>{
                                  {std::string(test::kOtherLink), std::nullopt, false},
                                  {std::string(test::kLink), std::nullopt, true}}));
    EXPECT_EQ(flow.book().home_stats->etag, "\"h1\"");
}

TEST(SourceSwitch, AnswersAnotherOperationWithBusyAtOnce) {
    SubscriptionFlow flow;
    flow.sign_in_panel();
    // With the slot taken by another operation, both commands must answer at once instead of
    // queueing behind it.
    auto other = flow.state->operation_slot().begin_operation("other");
    ASSERT_TRUE(other);
    EXPECT_EQ(test::failure(flow.switch_to("home")), "busy");
    EXPECT_EQ(test::failure(flow.add(test::kOtherLink)), "busy");
    EXPECT_TRUE(flow.fetches().empty());
    // Trying the lock instead of waiting for it turns a lock left behind by the refused commands
    // into a failed check.
    std::unique_lock free(source_book_lock(), std::try_to_lock);
    EXPECT_TRUE(free.owns_lock());
}

// A not modified answer carries no profile to install, so the switch fails and the session has to
// stay on its old link.
TEST(SourceSwitch, ANotModifiedAnswerIsNothingToSwitchTo) {
    SubscriptionFlow flow;
    flow.sign_in_panel();
    flow.services.fetcher->script(test::not_modified_answer("\"x\""));
    EXPECT_EQ(test::failure(flow.add(test::kOtherLink)), "invalid_response");
    EXPECT_EQ(flow.secrets()->subscription_link, SecretText(test::kLink));
}

TEST(SourceSwitch, ASignOutDuringTheDownloadLeavesNoBookBehind) {
    SubscriptionFlow flow;
    flow.sign_in_panel();
    // The closed gate holds the download back, and waiting for the first call makes sure that the
    // sign-out falls into the download and not before it.
    flow.services.fetcher->close_gate();
    auto running = test::in_background([&] { return flow.add(test::kOtherLink); });
    flow.services.fetcher->wait_for_calls(1);
    ASSERT_TRUE(flow.sign_out());
    // The gate is never opened, so the command can only end because the sign-out cancels its
    // download.
    EXPECT_EQ(test::failure(running.get()), "cancelled");
    // The add must not write the book after the sign-out has removed it, or sources of the old
    // account would be left for the next one.
    EXPECT_FALSE(flow.book_stored());
    EXPECT_FALSE(flow.secrets());
}

// Plain http and an address in a private network are both refused. No download and no new item
// follow, so a refused link leaves no trace in the book.
TEST(SourceAdd, RefusesAnUnsafeLinkBeforeAnything) {
    SubscriptionFlow flow;
    flow.sign_in_panel();
    EXPECT_EQ(test::failure(flow.add("http://sub.example/s")), "unsupported");
    EXPECT_EQ(test::failure(flow.add("https://192.168.1.1/s")), "unsupported");
    EXPECT_TRUE(flow.fetches().empty());
    EXPECT_TRUE(flow.book().items.empty());
}

TEST(SourceRemove, TheSourceInUseStaysAndAnUnknownIdIsNoError) {
    SubscriptionFlow flow;
    flow.import_session(test::kOtherLink);
    // Listing turns the imported link into an item; before that the book has no entry at index 0.
    ASSERT_TRUE(flow.list());
    const SourceItem active = flow.book().items.at(0);
    const SourceItem other = test::book_item(test::item_id(2), "Other", test::kThirdLink);
    SourceBook book = flow.book();
    book.items.push_back(other);
    flow.save_book(book);
    const profile::ClaudeProtectionPlan plan{true, std::string("node-0"), std::nullopt};
    // Both sources get a plan, so that the end of the test can tell removing one source's plan
    // from clearing them all.
    flow.state->set_claude_plan(item_source_key(other.id), plan);
    flow.state->set_claude_plan(item_source_key(active.id), plan);

    struct Case {
        std::string id;
        std::string expected;
        std::vector<SourceItem> left;
    };
    // The cases share one book and run in order. The source in use is refused, an id that is not
    // there counts as already removed, and only the last case takes an item out.
    const std::vector<Case> cases = {
        {active.id, "unsupported", {active, other}},
        {test::item_id(9), "succeeded", {active, other}},
        {other.id, "succeeded", {active}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::failure(flow.remove(c.id)), c.expected) << c.id;
        EXPECT_EQ(flow.book().items, c.left) << c.id;
    }
    // The plan goes with its source, while the plan of the source in use stays.
    EXPECT_FALSE(flow.state->claude_plans().find(item_source_key(other.id)));
    EXPECT_TRUE(flow.state->claude_plans().find(item_source_key(active.id)));
}

TEST(SourceRename, NamesAreCountedInCharactersAndHaveNoControls) {
    struct Case {
        std::string id;  // "other" for the item
        std::string name;
        std::string expected;
        std::string stored;  // the name afterwards
    };
    // In UTF-8 this name takes 240 bytes, so a limit counted in bytes would refuse it wrongly.
    const std::string eighty = repeated("名", 80);
    // The length is counted after trimming: 80 letters with two blanks on each side are 84
    // characters but pass. U+0085 is a control character outside ASCII and is refused like the
    // tab, and U+3000 counts as a blank, so that name trims to nothing.
    const std::vector<Case> cases = {
        {"other", eighty, "succeeded", eighty},
        {"other", repeated("名", 81), "invalid_request", "Other"},
        {"other", "  " + repeated("a", 80) + "  ", "succeeded", repeated("a", 80)},
        {"other", "a\tb", "invalid_request", "Other"},
        {"other", "a\u0085b", "invalid_request", "Other"},
        {"other", " \u3000 ", "invalid_request", "Other"},
        {"home", "Family", "unsupported", "Other"},
        {test::item_id(9), "Family", "unsupported", "Other"},
    };
    for (const Case& c : cases) {
        SubscriptionFlow flow;
        flow.sign_in_panel();
        // The item starts with custom_name false, so the flag shows whether a rename took effect:
        // it turns true on success and stays false when the name or the id is refused.
        const SourceItem other = test::book_item(test::item_id(1), "Other", test::kOtherLink, false);
        flow.save_book(SourceBook{HomeSource{std::string(test::kLink), "Gold"}, {other}, std::nullopt});
        const std::string id = c.id == "other" ? other.id : c.id;
        EXPECT_EQ(test::failure(flow.rename(id, c.name)), c.expected) << c.name;
        const SourceItem after = flow.book().items.at(0);
        EXPECT_EQ(after.name, c.stored) << c.name;
        EXPECT_EQ(after.custom_name, c.expected == "succeeded") << c.name;
        // Not the source in use: the session keeps its name.
        EXPECT_EQ(flow.state->session().account->profile_name, "Gold") << c.name;
    }
}

// The name of the source in use is held in several places: the account, the profile summary and
// the session summary built for display. A rename has to reach all of them, or the shown name
// would depend on which one is read.
TEST(SourceRename, RenamingTheSourceInUseRenamesTheSession) {
    SubscriptionFlow flow;
    flow.import_session(test::kOtherLink, test::body_answer(2, "Imported"));
    ASSERT_TRUE(flow.list());
    ASSERT_TRUE(flow.rename(flow.book().items.at(0).id, "  Mine "));
    const SessionState session = flow.state->session();
    EXPECT_EQ(session.account->profile_name, "Mine");
    EXPECT_EQ(session.summary->subscription_name, "Mine");
    EXPECT_EQ(flow.state->session_summary().subscription->name, "Mine");
}

TEST(SourceRefresh, TheSourceInUseIsRefusedAndUnknownSourcesToo) {
    SubscriptionFlow flow;
    flow.sign_in_panel();
    const SourceItem unsafe = test::book_item(test::item_id(2), "Plain", "http://plain.example/s");
    // The home link is the session's own link, so home is the source in use here.
    flow.save_book(SourceBook{HomeSource{std::string(test::kLink), "Gold"}, {unsafe}, std::nullopt});
    // Three reasons lead to the same code: the source is in use, the id is unknown, or the link is
    // plain http. The last one is checked even though the item is already in the book, and none of
    // them starts a download.
    for (const std::string& id : std::vector<std::string>{"home", test::item_id(9), unsafe.id}) {
        EXPECT_EQ(test::failure(flow.refresh_source(id)), "unsupported") << id;
    }
    EXPECT_TRUE(flow.fetches().empty());
}

// Usage is merged member by member: an update that holds only a download count of 20 turns 1, 2, 3
// into 1, 20, 3, and one with 7 and 9 but no download count gives 7, 2, 9. An answer without an
// ETag keeps the stored one.
TEST(SourceRefresh, UpdatesOnlyTheStatisticsOfASourceNotInUse) {
    const SourceStats stored{{1, 2, 3, std::nullopt}, 10, "\"s1\""};
    struct Case {
        const char* answer;
        FetchOutcome outcome;
        std::string name;
        SourceStats expected;  // updatedAtMs not compared
    };
    const std::vector<Case> cases = {
        {"a body", test::body_answer(5, "Server name", "\"s2\"", test::usage_update(std::nullopt, 20, std::nullopt)),
         "Server name", SourceStats{{1, 20, 3, std::nullopt}, 0, "\"s2\""}},
        {"not modified, no ETag", test::not_modified_answer(std::nullopt, test::usage_update(7, std::nullopt, 9)),
         std::string(kImportedSourceName), SourceStats{{7, 2, 9, std::nullopt}, 0, "\"s1\""}},
    };
    for (const Case& c : cases) {
        SubscriptionFlow flow;
        flow.sign_in_panel();
        // The item has the fallback name and custom_name false, so a name that comes with a body
        // may replace it; the not modified answer brings none and leaves it alone.
        SourceItem item = test::book_item(test::item_id(1), std::string(kImportedSourceName), test::kOtherLink, false);
        item.stats = stored;
        flow.save_book(SourceBook{std::nullopt, {item}, std::nullopt});
        // Secrets and profile generations are recorded first, because refreshing a source that is
        // not in use must neither touch the session nor commit a profile.
        const auto secrets = flow.secrets();
        const auto generations = flow.generations();
        flow.services.fetcher->script(c.outcome);

        const auto refreshed = flow.refresh_source(item.id);
        ASSERT_TRUE(refreshed) << c.answer << ": " << test::failure(refreshed);
        // The session does not change, so a success has nothing to report but null.
        EXPECT_EQ(*refreshed, Json(nullptr));
        const SourceItem after = flow.book().items.at(0);
        EXPECT_EQ(after.name, c.name) << c.answer;
        ASSERT_TRUE(after.stats) << c.answer;
        EXPECT_EQ(after.stats->usage, c.expected.usage) << c.answer;
        EXPECT_EQ(after.stats->etag, c.expected.etag) << c.answer;
        EXPECT_GT(after.stats->updated_at_ms, stored.updated_at_ms) << c.answer;
        // The stored ETag is sent along, unlike in a switch: here a not modified answer is useful,
        // since it can still bring new usage numbers.
        EXPECT_EQ(flow.fetches(), (std::vector<testing::SubscriptionFetchCall>{
                                      {std::string(test::kOtherLink), "\"s1\"", false}}))
            << c.answer;
        EXPECT_EQ(flow.secrets(), secrets) << c.answer;
        EXPECT_EQ(flow.generations(), generations) << c.answer;
    }
}

TEST(SourceRefresh, ASignOutDuringTheDownloadLeavesNoBook) {
    SubscriptionFlow flow;
    flow.sign_in_panel();
    const SourceItem item = test::book_item(test::item_id(1), "Other", test::kOtherLink);
    flow.save_book(SourceBook{std::nullopt, {item}, std::nullopt});
    flow.services.fetcher->close_gate();
    flow.services.fetcher->script(test::body_answer());
    auto running = test::in_background([&] { return flow.refresh_source(item.id); });
    flow.services.fetcher->wait_for_calls(1);
    // Not an account operation: the sign-out does not stop its download, which then ends normally.
    ASSERT_TRUE(flow.sign_out());
    flow.services.fetcher->open_gate();

    // The answer arrives in full after the sign-out, so the command has to notice the ended
    // session before it saves. Saving without that check would bring the deleted book back.
    EXPECT_EQ(test::failure(running.get()), "cancelled");
    EXPECT_FALSE(flow.book_stored());
}

TEST(SourceRefresh, TheLimitEndsADownloadThatDoesNotAnswer) {
    SubscriptionFlow flow;
    flow.sign_in_panel();
    const SourceItem item = test::book_item(test::item_id(1), "Other", test::kOtherLink);
    flow.save_book(SourceBook{std::nullopt, {item}, std::nullopt});
    flow.services.fetcher->close_gate();
    auto running = test::in_background([&] { return flow.refresh_source(item.id); });
    flow.services.fetcher->wait_for_calls(1);
    // The limit runs on the fixture's clock, so the test moves time forward instead of waiting. It
    // does so only after the download has begun, and since the gate stays closed, nothing but the
    // limit can end it.
    flow.clock->advance(kSubscriptionLimit);
    EXPECT_EQ(test::failure(running.get()), "timeout");
    EXPECT_FALSE(flow.book().items.at(0).stats);
}

// Fills in the operation id and the fixture's clock. The result has three outcomes: an error code,
// a success without a value when no switch was needed, and a success with the new session's
// result.
std::expected<std::optional<LoginResult>, std::string> install(SubscriptionFlow& flow, std::string_view link,
                                                                std::string_view name, bool home,
                                                                std::optional<std::string_view> replaced) {
    return install_subscription_source(*flow.state, "kx-1", link, name, home, replaced, flow.clock);
}

TEST(InstallSubscriptionSource, AResetOfASourceNotInUseOnlyReplacesItsLink) {
    SubscriptionFlow flow;
    flow.sign_in_panel();
    const SourceItem second = test::book_item(test::item_id(1), "Second", test::kOtherLink, false);
    flow.save_book(SourceBook{std::nullopt, {second}, std::nullopt});

    // The last argument is the link being replaced and picks the item to change. The item keeps
    // its id, so anything stored under its source key still belongs to it.
    const auto installed = install(flow, test::kThirdLink, "Second (new)", false, test::kOtherLink);
    ASSERT_TRUE(installed) << installed.error();
    // An empty value within a success: the link was exchanged in the book without a download, and
    // the session stays on the link it had.
    EXPECT_EQ(*installed, std::nullopt);
    const auto book = flow.book();
    ASSERT_EQ(book.items.size(), 1u);
    EXPECT_EQ(book.items[0].id, second.id);
    EXPECT_EQ(book.items[0].url, test::kThirdLink);
    EXPECT_EQ(book.items[0].name, "Second (new)");
    EXPECT_TRUE(flow.fetches().empty());
    EXPECT_EQ(flow.secrets()->subscription_link, SecretText(test::kLink));
}

TEST(InstallSubscriptionSource, ANewSourceIsSwitchedTo) {
    struct Case {
        const char* source;
        bool home;
        bool core_types;
    };
    // The same install runs once as an item and once as the home source; the flag decides where
    // the book keeps the link and whether the fetch asks for core types.
    for (const Case& c : {Case{"an item", false, false}, Case{"the home source", true, true}}) {
        SubscriptionFlow flow;
        flow.import_session(test::kOtherLink);
        ASSERT_TRUE(flow.list());  // the imported link becomes an item
        // The answer carries no name, so Backend can only come from the argument.
        flow.services.fetcher->script(test::body_answer(3, std::nullopt));
        const auto installed = install(flow, test::kThirdLink, "Backend", c.home, std::nullopt);
        ASSERT_TRUE(installed) << c.source << ": " << installed.error();
        ASSERT_TRUE(*installed) << c.source;
        EXPECT_EQ((*installed)->subscription_name, "Backend") << c.source;
        EXPECT_EQ(flow.secrets()->subscription_link, SecretText(test::kThirdLink)) << c.source;
        // Only the last call is compared, since importing the session may have made calls of its
        // own.
        EXPECT_EQ(flow.fetches().back(),
                  (testing::SubscriptionFetchCall{std::string(test::kThirdLink), std::nullopt, c.core_types}))
            << c.source;
        const auto book = flow.book();
        if (c.home) {
            EXPECT_EQ(book.home, (HomeSource{std::string(test::kThirdLink), "Backend"})) << c.source;
        } else {
            ASSERT_EQ(book.items.size(), 2u) << c.source;  // the imported link stays reachable
            // The new source is appended after the imported one. Its name came from the caller and
            // not from the user, so custom_name stays false.
            EXPECT_EQ(book.items[1].name, "Backend") << c.source;
            EXPECT_FALSE(book.items[1].custom_name) << c.source;
        }
    }
}

// A loopback address is refused even though the link uses https, and the book has to stay exactly
// as it was.
TEST(InstallSubscriptionSource, RefusesAnUnsafeLink) {
    SubscriptionFlow flow;
    flow.sign_in_panel();
    const SourceBook before = flow.book();
    const auto installed = install(flow, "https://127.0.0.1/s", "Local", false, std::nullopt);
    EXPECT_EQ(installed, std::unexpected(std::string("unsupported")));
    EXPECT_EQ(flow.book(), before);
    EXPECT_TRUE(flow.fetches().empty());
}

// The two commands take their locks in opposite order: the refresh claims the operation slot and
// then needs the book, the switch takes the book and then claims the slot. They cannot block each
// other for good because a switch that finds the slot taken answers busy instead of waiting.
TEST(SourceLocks, ASwitchWhileARefreshWaitsForTheBookDoesNotDeadlock) {
    SubscriptionFlow flow;
    flow.sign_in_panel();
    // Two answers are scripted because both downloads happen if the switch gets its turn after the
    // refresh.
    flow.services.fetcher->script(test::body_answer(2, "Gold", "\"r\""));
    flow.services.fetcher->script(test::body_answer(2, "Gold", "\"s\""));
    std::future<AccountCommandResult> refresh;
    std::future<AccountCommandResult> switched;
    {
        // Held as by a switch between taking the book and claiming the slot.
        const std::lock_guard held(source_book_lock());
        refresh = test::in_background([&] { return flow.refresh("ref-1"); });
        // Once ref-1 is running, the refresh holds the slot and cannot get past the book, which
        // this thread still holds. Starting the switch before that could let it claim the slot
        // first, and the contested order would not be tested.
        ASSERT_TRUE(test::wait_for_running(*flow.state, "ref-1"));
        switched = test::in_background([&] { return flow.switch_to("home", "sw-1"); });
    }
    // A bounded wait reports a deadlock as a failed check, where get() alone would wait without
    // end.
    ASSERT_EQ(refresh.wait_for(30s), std::future_status::ready) << "the refresh never got the book";
    ASSERT_EQ(switched.wait_for(30s), std::future_status::ready) << "the switch never ended";
    const auto refreshed = refresh.get();
    EXPECT_TRUE(refreshed) << test::failure(refreshed);
    // Either the switch took the book first and met the refresh's slot, or it waited for the refresh to end.
    const auto outcome = switched.get();
    if (!outcome) {
        EXPECT_EQ(outcome.error(), "busy");
    }
    // Whichever way it went, both commands have to give the slot back.
    EXPECT_EQ(flow.state->operation_slot().running(), std::nullopt);
}

}  // namespace
}  // namespace corvent::login
