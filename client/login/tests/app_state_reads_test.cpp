// What the connection runtime and the panel services read of the account state.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app_state_fixture.hpp"

namespace corvent::login {
namespace app_state_reads_test_cases {
namespace {

using Plan = profile::ClaudeProtectionPlan;
using secret::SecretText;
using test::build_state;
using test::DataFolder;
using test::profile_yaml;

// Held as a string so that it can be compared directly with the error of a read.
const std::string kUnreadable(kUnreadableCommittedProfile);

std::optional<SecretText> text(std::string_view value) { return SecretText(value); }
// A view that owns nothing: the text passed in has to live until the call using the bytes returns.
std::span<const std::uint8_t> bytes(std::string_view value) {
    return {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()};
}
Plan enabled(std::string_view primary) { return Plan{true, std::string(primary), std::nullopt}; }

TEST(CommittedProfile, ReadsTheFilesAgainOnEveryCallAndRefusesAnythingUnsafe) {
    struct Case {
        const char* name;
        std::function<void(const DataFolder&)> arrange;
        std::optional<std::string> text;  // none: the read fails
    };
    // The failing rows mostly write a complete generation and spoil one thing. For the three odd
    // pointers, the text and metadata really exist where the pointer leads, so the refusal comes
    // from the id itself and not from a file that is absent. "\xc3(" is a UTF-8 lead byte without
    // its continuation byte.
    const std::string good = profile_yaml(2);
    // Exactly at the limit, so the row with one more byte pins the boundary from the other side.
    const std::string largest(kMaxProfileTextBytes, 'a');
    const std::vector<Case> cases = {
        {"a committed generation", [&](const DataFolder& f) { f.commit("gen-1", good, 2); }, good},
        {"exactly the largest text", [&](const DataFolder& f) { f.commit("big", largest, 0); }, largest},
        {"one byte more", [&](const DataFolder& f) { f.commit("big", largest + "a", 0); }, std::nullopt},
        {"empty text", [](const DataFolder& f) { f.commit("gen", "", 0); }, std::nullopt},
        {"text not UTF-8", [&](const DataFolder& f) { f.commit("gen", "\xc3(", 0); }, std::nullopt},
        {"no text", [&](const DataFolder& f) {
             f.commit("gen", good, 2);
             std::filesystem::remove(f.generation("gen") / "mihomo.yaml");
         }, std::nullopt},
        {"metadata of another generation", [&](const DataFolder& f) {
             // The folder, text and pointer still say "gen" and only the id inside the metadata
             // differs, which shows that the two are compared.
             f.commit("gen", good, 2);
             f.write_metadata("gen", ProfileMetadata{"gen-2", "Alice", "Sub", 2, std::nullopt});
         }, std::nullopt},
        {"pointer leaves the folder", [&](const DataFolder& f) { f.commit("..\\x", good, 2); }, std::nullopt},
        {"pointer is a dot", [&](const DataFolder& f) { f.commit(".", good, 2); }, std::nullopt},
        {"pointer of 65 characters", [&](const DataFolder& f) { f.commit(std::string(65, 'a'), good, 2); },
         std::nullopt},
        {"pointer not JSON", [](const DataFolder& f) { f.write_pointer_text("gen-1"); }, std::nullopt},
        {"no pointer", [](const DataFolder&) {}, std::nullopt},
    };
    for (const Case& c : cases) {
        DataFolder folder;
        auto state = build_state(folder);  // built empty: the files appear afterwards
        ASSERT_TRUE(state);
        c.arrange(folder);
        const auto read = state->committed_profile();
        if (c.text) {
            ASSERT_TRUE(read.has_value()) << c.name;
            EXPECT_EQ(read->text, *c.text) << c.name;
            EXPECT_EQ(read->profile_name, "Sub") << c.name;
        } else {
            // The failures share one error, so a caller cannot tell from it which file was at
            // fault.
            EXPECT_EQ(read, std::unexpected(kUnreadable)) << c.name;
        }
    }
}

TEST(PanelCredentials, TheStoredPanelValuesOrTheCodeOfWhyNot) {
    DataFolder folder;
    auto state = build_state(folder);
    ASSERT_TRUE(state);
    runtime::SecretStore& store = *state->secret_store();

    // Nothing stored.
    EXPECT_EQ(state->panel_credentials().error(), "auth_rejected");
    // The link getter has no error to give, so an absent link reads as an empty string.
    EXPECT_EQ(state->current_subscription_link(), "");

    struct Case {
        const char* name;
        SessionSecrets secrets;
        std::optional<std::pair<std::string, std::string>> credentials;
    };
    std::vector<Case> cases;
    const SecretText link("https://s.test/sub");
    // The third field is the authorisation and the fourth the base address; the credentials need
    // both.
    cases.push_back({"both", {link, text("tok"), text("Bearer b"), text("https://p.test/api/v1/"), {}},
                     std::pair<std::string, std::string>{"https://p.test/api/v1/", "Bearer b"}});
    cases.push_back({"base without authorisation", {link, text("tok"), {}, text("https://p.test/"), {}}, std::nullopt});
    cases.push_back({"authorisation without base", {link, {}, text("Bearer b"), {}, {}}, std::nullopt});
    // The cases share one store, and each write replaces the one before. The second case therefore
    // also shows that the authorisation stored by the first does not linger.
    for (const Case& c : cases) {
        ASSERT_TRUE(store_session_secrets(store, c.secrets).has_value());
        auto credentials = state->panel_credentials();
        if (c.credentials) {
            ASSERT_TRUE(credentials.has_value()) << c.name;
            EXPECT_EQ(credentials->base_url, c.credentials->first);
            EXPECT_EQ(credentials->authorization, c.credentials->second);
        } else {
            EXPECT_EQ(credentials.error(), "auth_rejected") << c.name;
        }
        // The link stays readable in the cases where the panel credentials are refused.
        EXPECT_EQ(state->current_subscription_link(), "https://s.test/sub") << c.name;
    }

    // A blob that does not decode.
    ASSERT_TRUE(store.put(*session_secrets_key(), bytes("\x09garbage")).has_value());
    // Stored but undecodable secrets give "storage", unlike absent ones, which gave
    // "auth_rejected" above. The link is empty in both situations.
    EXPECT_EQ(state->panel_credentials().error(), "storage");
    EXPECT_EQ(state->current_subscription_link(), "");
}

// Where the active source's plan is looked up: the account's own source under the key of its display name, a
// source of the book under its item's id.
TEST(ActiveClaudePlan, TheKeyOfTheActiveSource) {
    const std::string kLink = "https://s.test/mine";
    // Has to be built from the display name written into each case's folder below, or the home
    // plan would not be found.
    const std::string home_key = home_source_key("Alice");
    struct Case {
        const char* name;
        std::optional<SessionSecrets> secrets;  // none: nothing stored
        std::optional<SourceBook> book;         // none: an unreadable book
        std::optional<std::string> key;
    };
    // The active link is the home link here, and the book's other item is there to be passed over.
    SourceBook home_book{HomeSource{kLink, "Mine"},
                         {SourceItem{"id-2", "Other", "https://s.test/other", true, {}}}, {}};
    // The spaces around the id are deliberate: the source key trims them, so the plan is found
    // under "source:id-1".
    SourceBook item_book{HomeSource{"https://s.test/home", "Home"},
                         {SourceItem{"  id-1 ", "Named", kLink, true, {}}}, {}};
    SourceBook unrelated{HomeSource{"https://s.test/home", "Home"}, {}, {}};
    // Without a panel authorisation, a link counts as the account's own only when the book names
    // it as home. The panel variant below adds the authorisation and so also claims links the book
    // does not know.
    const auto link_only = [&] { return SessionSecrets{SecretText(kLink), {}, {}, {}, {}}; };
    const auto panel = [&] {
        return SessionSecrets{SecretText(kLink), {}, text("Bearer b"), text("https://p.test/"), {}};
    };

    // The two rows with the unrelated book differ only in the secrets: with a panel authorisation
    // the unknown link resolves to the home key, without one to no key at all. With no secrets
    // stored there is no link to look up, and the display name alone decides.
    std::vector<Case> cases;
    cases.push_back({"home by the secrets' link", link_only(), home_book, home_key});
    cases.push_back({"secrets missing: home by display name", std::nullopt, item_book, home_key});
    cases.push_back({"a source of the book", link_only(), item_book, "source:id-1"});
    cases.push_back({"a panel account's link outside the book", panel(), unrelated, home_key});
    cases.push_back({"a plain link outside the book", link_only(), unrelated, std::nullopt});
    cases.push_back({"an unreadable book", link_only(), std::nullopt, std::nullopt});

    for (const Case& c : cases) {
        DataFolder folder;
        // Signs Alice in without a committed profile; a display name is all the home key needs.
        folder.write_account_only(AccountOnlyMetadata{"Alice", "Sub", std::nullopt});
        auto state = build_state(folder);
        ASSERT_TRUE(state);
        runtime::SecretStore& store = *state->secret_store();
        if (c.secrets) {
            ASSERT_TRUE(store_session_secrets(store, *c.secrets).has_value());
        }
        if (c.book) {
            ASSERT_TRUE(save_source_book(store, *c.book).has_value());
        } else {
            // An incomplete JSON text makes loading fail. Leaving the entry out would not do,
            // since an absent book loads as an empty one.
            ASSERT_TRUE(store.put(*source_book_key(), bytes("{")).has_value());
        }
        // Each key gets a plan with its own exit, so a lookup under the wrong key shows up as the
        // wrong name. The plan of "source:id-2" is never expected.
        state->set_claude_plan(home_key, enabled("Home exit"));
        state->set_claude_plan("source:id-1", enabled("Item exit"));
        state->set_claude_plan("source:id-2", enabled("Other exit"));

        // A case without a key matches neither comparison below and keeps the disabled plan.
        Plan expected = disabled_claude_plan();
        if (c.key == home_key) expected = enabled("Home exit");
        if (c.key == "source:id-1") expected = enabled("Item exit");
        EXPECT_EQ(state->active_claude_plan(), expected) << c.name;
        // The key is checked as well because a disabled plan alone would not tell a source without
        // a key from a key without a plan.
        EXPECT_EQ(state->snapshot_parts()->active_source_key, c.key) << c.name;
    }
}

TEST(ActiveClaudePlan, OnlyAUsablePlanOfASignedInAccount) {
    DataFolder folder;
    // The file holds an enabled plan for Alice whose primary exit is only spaces, so it parses but
    // cannot be used.
    folder.write_plan_file(R"({"version":1,"plans":{")" + home_source_key("Alice") +
                           R"(":{"enabled":true,"primary":"  "}}})");
    auto state = build_state(folder);
    ASSERT_TRUE(state);
    // Stored while nobody is signed in: it has no effect yet, but it is kept and becomes active
    // once Bob's session is set at the end.
    state->set_claude_plan(home_source_key("Bob"), enabled("B"));
    EXPECT_EQ(state->active_claude_plan(), disabled_claude_plan());  // nobody signed in

    state->set_session(AccountOnlyMetadata{"Alice", "Sub", std::nullopt}, nullptr);
    EXPECT_EQ(state->claude_plans().find(home_source_key("Alice")), std::nullopt);  // dropped at load
    EXPECT_EQ(state->active_claude_plan(), disabled_claude_plan());

    // Names are compared after trimming: " A " and "A" are the same exit, and a plan whose two
    // exits coincide counts as disabled.
    state->set_claude_plan(home_source_key("Alice"), Plan{true, std::string(" A "), std::string("A")});
    EXPECT_EQ(state->active_claude_plan(), disabled_claude_plan());
    // A blank second exit is treated as none, so the plan remains usable and comes back with its
    // primary trimmed to "A".
    state->set_claude_plan(home_source_key("Alice"), Plan{true, std::string(" A "), std::string(" ")});
    EXPECT_EQ(state->active_claude_plan(), enabled("A"));

    state->set_session(AccountOnlyMetadata{"Bob", "Sub", std::nullopt}, nullptr);
    EXPECT_EQ(state->active_claude_plan(), enabled("B"));
}

TEST(RuntimeProfile, TheCommittedProfileWithTheActivePlanWhereItApplies) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<Plan> plan;  // stored for the account's own source
        bool rewritten;
    };
    // Only an enabled plan over a text that has the Claude group leads to a rewrite; the other
    // rows each lack one of these and must return the text unchanged.
    const std::vector<Case> cases = {
        {"no plan", profile_yaml(3, 0, true), std::nullopt, false},
        {"a disabled plan", profile_yaml(3, 0, true), Plan{false, std::string("node-0"), std::nullopt}, false},
        {"an enabled plan", profile_yaml(3, 0, true), enabled("node-1"), true},
        {"no Claude group", profile_yaml(3), enabled("node-1"), false},
    };
    for (const Case& c : cases) {
        DataFolder folder;
        folder.commit("gen", c.text, 3, "Alice", "Sub");
        auto state = build_state(folder);
        ASSERT_TRUE(state);
        // Stored under the display name the commit above used, which makes it the active plan.
        if (c.plan) state->set_claude_plan(home_source_key("Alice"), *c.plan);

        auto runtime = state->runtime_profile();
        ASSERT_TRUE(runtime.has_value()) << c.name;
        EXPECT_EQ(runtime->profile_name, "Sub");
        // The protected group is a fail-over group over the plan's exits.
        const bool protected_group = runtime->text.find("fallback") != std::string::npos;
        // The generated profiles do not contain this word themselves, so finding it shows that the
        // group was rewritten.
        EXPECT_EQ(protected_group, c.rewritten) << c.name;
        // The expected text comes from the same rewriting function, so this comparison checks that
        // the state passes it the right text and plan. The check of the word above is the one that
        // looks at the outcome independently.
        const std::string expected = c.rewritten ? *profile::apply_claude_protection(c.text, *c.plan) : c.text;
        EXPECT_EQ(runtime->text, expected) << c.name;
        // The rewrite applies to the runtime copy only; the committed text reads back as it was
        // written.
        EXPECT_EQ(state->committed_profile()->text, c.text) << c.name;
    }

    DataFolder folder;
    auto state = build_state(folder);
    ASSERT_TRUE(state);
    // An empty text makes the committed read fail, and the runtime profile passes that error on
    // unchanged.
    folder.commit("gen", "", 0);
    EXPECT_EQ(state->runtime_profile(), std::unexpected(kUnreadable));
}

}  // namespace
}  // namespace app_state_reads_test_cases
}  // namespace corvent::login
