// Building the account state from what the data folder holds.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app_state_fixture.hpp"
#include "corvent/client_runtime/runtime_commands.hpp"

namespace corvent::login {
namespace app_state_test_cases {
namespace {

using test::build_state;
using test::DataFolder;
using test::profile_yaml;
using test::Services;

// Kept as std::string so that std::unexpected(kUnreadable) deduces a std::string error, the form
// the checks of committed_profile() and runtime_profile() compare with.
const std::string kUnreadable(kUnreadableCommittedProfile);

// An empty data folder is a normal start and not an error: creation succeeds, there is no session,
// and both profile reads give the same error text. The folder is looked at twice, once after
// creation and once after a plan was set and cleared without a path, so a write at either stage
// would show.
TEST(AppStateCreate, AFreshFolderHoldsNobodyAndCreatesNothing) {
    DataFolder folder;
    auto state = build_state(folder);
    ASSERT_TRUE(state);

    EXPECT_FALSE(state->has_session());
    EXPECT_FALSE(state->session().summary);
    EXPECT_EQ(state->committed_profile(), std::unexpected(kUnreadable));
    EXPECT_EQ(state->runtime_profile(), std::unexpected(kUnreadable));
    EXPECT_EQ(state->active_claude_plan(), disabled_claude_plan());
    EXPECT_TRUE(state->claude_plans().plans().empty());
    EXPECT_EQ(state->claude_plans().path(), folder.path() / "claude_protection.v1.json");
    EXPECT_FALSE(state->core_check().has_value());
    // The plan path checked above is only a name at this point: neither creation nor the reads
    // before this line may make that file or a folder for it.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

    // Nothing exists at these paths, so storing the check must neither need the core nor create
    // its work folder; the emptiness check at the end covers that too.
    const CoreCheck check{folder.path() / "resources" / "mihomo" / "mihomo.exe",
                          folder.path() / "runtime" / "core-check"};
    state->set_core_check(check);
    EXPECT_EQ(state->core_check(), check);

    // The isolated-validation instance keeps its plans in memory only.
    state->clear_claude_plan_path();
    // An enabled plan is a change that a store with a path would save. The path therefore has to
    // be cleared before this call, or the set would already have written the file.
    state->set_claude_plan("home:default", profile::ClaudeProtectionPlan{true, std::string("A"), std::nullopt});
    state->clear_claude_plans();
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// A pointer names the generation, and the generation's metadata and profile text together give
// account, summary and committed profile. The account-only record holds a different name and plan
// on purpose, so the result shows which source was used.
TEST(AppStateCreate, ACommittedGenerationGivesTheSessionAndItsSummary) {
    DataFolder folder;
    const auth::SubscriptionUsage usage{1, 2, 3, std::nullopt};
    // The recorded count of 3 has to agree with the three servers of profile_yaml(3), because a
    // count that does not fit the text fails construction.
    folder.write_metadata("gen-1", ProfileMetadata{"gen-1", "Alice", "My Sub", 3, usage});
    folder.write_profile_text("gen-1", profile_yaml(3));
    folder.write_pointer("gen-1");
    folder.write_account_only(AccountOnlyMetadata{"Bob", "Other", std::nullopt});  // the pointer wins

    auto state = build_state(folder);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->has_session());
    const SessionState session = state->session();
    EXPECT_EQ(session.account, (AccountOnlyMetadata{"Alice", "My Sub", usage}));
    ASSERT_TRUE(session.summary);
    EXPECT_EQ(session.summary->subscription_name, "My Sub");
    EXPECT_EQ(session.summary->node_count, 3u);
    EXPECT_EQ(state->committed_profile(), (CommittedProfile{"My Sub", profile_yaml(3)}));
}

TEST(AppStateCreate, AnAccountOnlyRecordGivesASessionWithoutSummary) {
    DataFolder folder;
    folder.write_account_only(AccountOnlyMetadata{"Bob", "Plan", std::nullopt});
    auto state = build_state(folder);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->has_session());
    EXPECT_EQ(state->session().account, (AccountOnlyMetadata{"Bob", "Plan", std::nullopt}));
    EXPECT_FALSE(state->session().summary);
    // Having a session does not mean having a profile: code that sees has_session() must still
    // expect this error.
    EXPECT_EQ(state->committed_profile(), std::unexpected(kUnreadable));
}

// A recorded count is accepted if it equals either way of counting the same text, with the notices
// or without them.
TEST(AppStateCreate, TheRecordedNodeCountMayCountInformationEntries) {
    // Ten servers behind two provider notices: twelve proxies of a known protocol, ten shown.
    struct Case {
        std::uint64_t node_count;
        bool builds;
    };
    // 12 counts the two notices and 10 leaves them out. 11 lies between the two and 13 just above,
    // and neither they nor 0 match a way of counting, so a count is compared for equality and not
    // against a range.
    const Case cases[] = {{12, true}, {10, true}, {11, false}, {0, false}, {13, false}};
    for (const Case& c : cases) {
        DataFolder folder;
        folder.commit("gen", profile_yaml(10, 2), c.node_count);
        auto state = Services{}.create(folder.path());
        EXPECT_EQ(state.has_value(), c.builds) << c.node_count;
        if (state) {
            // The summary shows ten for a record of 12 as well, so the number comes from the shown
            // servers and is not copied from the metadata.
            EXPECT_EQ((*state)->session().summary->node_count, 10u);
        }
    }
}

// A damaged record is kept apart from an absent one. An empty folder builds a state without a
// session, while these cases give a Storage error, so damage is not mistaken for being signed out.
TEST(AppStateCreate, ARecordThatExistsButDoesNotReadFailsConstruction) {
    struct Case {
        const char* name;
        std::function<void(const DataFolder&)> arrange;
    };
    // The lambdas below hold this text by reference, so it has to outlive them. It has two
    // servers, and the cases that commit it with a count of 2 are consistent except for the one
    // thing they name.
    const std::string good = profile_yaml(2);
    const std::vector<Case> cases = {
        {"pointer not JSON", [](const DataFolder& f) { f.write_pointer_text("{\"generation\":"); }},
        {"pointer without generation", [](const DataFolder& f) { f.write_pointer_text("{}"); }},
        // Each of these names a generation whose files are all there: only the name's check refuses it.
        {"pointer leaves the folder", [&](const DataFolder& f) { f.commit("..\\x", good, 2); }},
        {"pointer is a dot", [&](const DataFolder& f) { f.commit(".", good, 2); }},
        {"pointer of 65 characters", [&](const DataFolder& f) { f.commit(std::string(65, 'a'), good, 2); }},
        {"no metadata",
         [&](const DataFolder& f) {
             // A complete commit comes first and one file is then removed, so the pointer still
             // names a generation in which just this file is absent.
             f.commit("gen", good, 2);
             std::filesystem::remove(f.generation("gen") / "metadata.json");
         }},
        {"no profile text",
         [&](const DataFolder& f) {
             f.commit("gen", good, 2);
             std::filesystem::remove(f.generation("gen") / "mihomo.yaml");
         }},
        {"empty profile text", [](const DataFolder& f) { f.commit("gen", "", 0); }},
        {"profile text that does not parse", [](const DataFolder& f) { f.commit("gen", "proxies: [", 0); }},
        {"profile text not UTF-8", [&](const DataFolder& f) { f.commit("gen", good + "# \xff\n", 2); }},
        {"node count differs", [&](const DataFolder& f) { f.commit("gen", good, 3); }},
        {"account-only record not JSON",
         [](const DataFolder& f) { test::write_file(f.profiles() / "account_only.json", "[1"); }},
        {"account-only record without profile name",
         [](const DataFolder& f) { test::write_file(f.profiles() / "account_only.json", R"({"displayName":"A"})"); }},
    };
    for (const Case& c : cases) {
        DataFolder folder;
        c.arrange(folder);
        auto state = Services{}.create(folder.path());
        // This must be an ASSERT, since the next line calls error(), which is undefined when the
        // expected holds a value.
        ASSERT_FALSE(state.has_value()) << c.name;
        EXPECT_EQ(state.error().kind, AppStateError::Kind::Storage) << c.name;
    }

    // The longest generation name still reads.
    DataFolder folder;
    // With the 65 characters refused above, this pins the limit from both sides: 64 is the last
    // length that reads.
    const std::string longest(64, 'z');
    folder.commit(longest, good, 2);
    EXPECT_TRUE(Services{}.create(folder.path()).has_value());
}

// The state gets its parts through builder callables that can fail. An error from the auth or the
// account client builder comes out as Kind::Backend with the builder's own text inside display();
// a null fetcher or a null protector is refused as well.
TEST(AppStateCreate, AFailingBuilderFailsConstruction) {
    DataFolder folder;
    const Services services;
    // The return type is spelled out because the lambda would otherwise deduce the plain pointer.
    // It hands out the object held by services, which lets the end of the test compare pointers
    // for identity.
    const auto auth_ok = [&]() -> std::expected<std::shared_ptr<auth::AuthBackend>, std::string> {
        return services.auth;
    };
    const auto fetcher_ok = [&]() -> std::expected<std::shared_ptr<SubscriptionFetcher>, std::string> {
        return services.fetcher;
    };
    const auto auth_fails = []() -> std::expected<std::shared_ptr<auth::AuthBackend>, std::string> {
        return std::unexpected("no discovery configuration");
    };
    // This builder reports success but carries a null pointer, so has_value() alone does not
    // reveal the problem and create() has to look at the pointer itself.
    const auto fetcher_null = []() -> std::expected<std::shared_ptr<SubscriptionFetcher>, std::string> {
        return nullptr;
    };

    auto no_auth = AppState::create(folder.path(), services.protector, auth_fails, fetcher_ok);
    ASSERT_FALSE(no_auth.has_value());
    EXPECT_EQ(no_auth.error().kind, AppStateError::Kind::Backend);
    EXPECT_NE(no_auth.error().display().find("no discovery configuration"), std::string::npos);
    EXPECT_FALSE(AppState::create(folder.path(), services.protector, auth_ok, fetcher_null).has_value());
    EXPECT_FALSE(AppState::create(folder.path(), nullptr, auth_ok, fetcher_ok).has_value());
    const auto client_fails = []() -> std::expected<auth::AccountHttpClient, std::string> {
        return std::unexpected("no certificate bundle");
    };
    // The auth and fetcher builders succeed here, which leaves the client builder as the one cause
    // of the failure.
    auto no_client = AppState::create(folder.path(), services.protector, auth_ok, fetcher_ok, client_fails);
    ASSERT_FALSE(no_client.has_value());
    EXPECT_EQ(no_client.error().kind, AppStateError::Kind::Backend);
    EXPECT_NE(no_client.error().display().find("no certificate bundle"), std::string::npos);

    // Without a builder of its own the state makes the product's account client.
    auto built = AppState::create(folder.path(), services.protector, auth_ok, fetcher_ok);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ((*built)->auth_backend(), services.auth);
    EXPECT_EQ((*built)->subscription_fetcher(), services.fetcher);
    EXPECT_NE((*built)->account_http_client().transport, nullptr);
    EXPECT_FALSE((*built)->account_http_client().allow_loopback_http);
}

// A folder goes only if it is both unused and old. "replaced" and the staging folder meet both
// conditions, "fresh" is unused but new, and "current" is old but named by the pointer.
TEST(AppStateCreate, SweepsOnlyLeftOversUnwrittenForTenMinutes) {
    DataFolder folder;
    folder.commit("current", profile_yaml(2), 2);
    // Ages the entries directly inside the folder and then the folder itself by 11 minutes, one
    // more than the ten in the test's name. An ASSERT that fails in here leaves just the lambda,
    // not the test.
    const auto age = [](const std::filesystem::path& dir) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            ASSERT_TRUE(test::make_older(entry.path(), std::chrono::minutes(11)));
        }
        ASSERT_TRUE(test::make_older(dir, std::chrono::minutes(11)));
    };
    // Both folders get the same content; "fresh" is left out of the aging below, so its age is the
    // one thing that sets it apart from "replaced".
    for (const char* id : {"replaced", "fresh"}) test::write_file(folder.generation(id) / "mihomo.yaml", "x");
    test::write_file(folder.profiles() / ".staging-old" / "mihomo.yaml", "x");
    age(folder.generation("replaced"));
    // The current generation is aged too, so that its pointer and not its age is what keeps it.
    age(folder.generation("current"));
    age(folder.profiles() / ".staging-old");

    // Construction does the sweep, so all the aging has to be finished before this line.
    ASSERT_TRUE(build_state(folder));
    EXPECT_FALSE(std::filesystem::exists(folder.generation("replaced")));
    EXPECT_FALSE(std::filesystem::exists(folder.profiles() / ".staging-old"));
    EXPECT_TRUE(std::filesystem::exists(folder.generation("fresh")));
    EXPECT_TRUE(std::filesystem::exists(folder.generation("current")));
}

// One source object is asked before and after a commit. The second answer has the new profile
// although the state was built on an empty folder, so the source must read at the time of the
// call.
TEST(AppStateCreate, TheConnectionRuntimeReadsTheProfileLabelledWithItsName) {
    DataFolder folder;
    auto state = build_state(folder);
    ASSERT_TRUE(state);
    client_runtime::RuntimeProfileSource& source = state->runtime_profile_source();
    auto missing = source.runtime_profile();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), kUnreadable);

    folder.commit("gen", profile_yaml(2), 2, "Alice", "Work");
    auto read = source.runtime_profile();
    // There are two layers to open, the expected for a failed read and the optional inside it;
    // both need checking before the double dereference below.
    ASSERT_TRUE(read.has_value() && read->has_value());
    // The label is the subscription's name "Work", not the display name "Alice" committed with it.
    EXPECT_EQ((*read)->label, "Work");
    EXPECT_EQ((*read)->text, profile_yaml(2));
}

}  // namespace
}  // namespace app_state_test_cases
}  // namespace corvent::login
