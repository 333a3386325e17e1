// What the session and profile snapshots show, and the JSON the page reads them in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flow_fixture.hpp"

namespace corvent::login {
namespace {

using json::Json;
using secret::SecretText;
using test::Flow;
using test::PanelAnswer;

// Fixes what the session and profile snapshots show. The first test builds the summary structs by
// hand and compares their JSON as text. The others go through a Flow: they change its state by
// setting a session, storing secrets, saving a source book or setting a Claude plan, and then read
// the snapshot. Where a test changes the state after the sign-in, it expects the next snapshot to
// follow without a new sign-in, so a snapshot has to be worked out from the current state.
TEST(SessionSummaryJson, HasThePagesKeysInTheirOrder) {
    ProfileSummary profile;
    profile.subscription_name = "Gold";
    profile.node_count = 1;
    profile.group_count = 1;
    profile.nodes = {NodeSummary{"hk-1", "ss", {"Pick"}, {"udp"}}};
    profile.groups = {GroupSummary{"Pick", "select", std::nullopt, {"hk-1", "DIRECT"}}};
    profile.rule_groups = {"Pick"};
    const auth::SubscriptionUsage usage{1, 2, 3, auth::Expiry::epoch_seconds(1700000000)};
    const SessionSummary summary{true, true, "Acme", SubscriptionSummary{"Gold", usage},
                                 std::make_shared<const ProfileSummary>(profile)};

    // Written out by hand so that the key names and their order do not depend on to_json. The
    // group's empty selected node has to appear as null, not be left out.
    const Json expected_profile = Json::parse(R"({
        "subscriptionName": "Gold", "nodeCount": 1, "groupCount": 1,
        "nodes": [{"name": "hk-1", "protocol": "ss", "groupNames": ["Pick"], "tags": ["udp"]}],
        "groups": [{"name": "Pick", "type": "select", "selectedNode": null, "members": ["hk-1", "DIRECT"]}],
        "ruleGroups": ["Pick"]})");
    Json expected = Json::object();
    expected["authenticated"] = true;
    expected["proxyOnly"] = true;
    expected["displayName"] = "Acme";
    // The usage is taken from its own to_json, so this test fixes where it stands and not its
    // inner form.
    expected["subscription"] = Json{{"name", "Gold"}, {"usage", usage.to_json()}};
    expected["profile"] = expected_profile;
    // Ordered comparison: the members must come in the page's order.
    EXPECT_EQ(summary.to_json().dump(), expected.dump());
    // The profile on its own must read exactly like the one nested in the session.
    EXPECT_EQ(summary.profile_json().dump(), expected_profile.dump());

    // A null profile pointer and an empty usage are valid inputs: both must read as null.
    const SessionSummary no_usage{true, false, "Acme", SubscriptionSummary{"Gold", std::nullopt}, nullptr};
    EXPECT_EQ(no_usage.to_json()["subscription"]["usage"], nullptr);
    EXPECT_EQ(no_usage.profile_json(), nullptr);
}

TEST(SessionSummary, ProxyOnlyOnlyForAPlainSubscriptionLink) {
    struct Case {
        const char* name;
        std::optional<SessionSecrets> secrets;
        bool proxy_only;
    };
    // The third and fourth values are the panel's authorisation and its base address. A link alone
    // is proxy-only; the third row shows that the base address by itself is enough to end that.
    const std::vector<Case> cases = {
        {"link only", SessionSecrets{SecretText("https://s.example/x"), {}, {}, {}, {}}, true},
        {"panel session", SessionSecrets{SecretText("https://s.example/x"), {}, SecretText("a"), SecretText("b"), {}},
         false},
        {"base address only", SessionSecrets{SecretText("https://s.example/x"), {}, {}, SecretText("b"), {}}, false},
        {"no secrets", std::nullopt, false},
    };
    for (const Case& c : cases) {
        Flow flow;
        // Set in every row, so "no secrets" is a session record whose secrets are absent. That
        // must read as false and not as a bare link.
        flow.state->set_session(AccountOnlyMetadata{"Acme", "Gold", std::nullopt}, nullptr);
        if (c.secrets) {
            ASSERT_TRUE(flow.state->store_session_secrets(*c.secrets));
        }
        EXPECT_EQ(flow.state->session_summary().proxy_only, c.proxy_only) << c.name;
        EXPECT_EQ(session_snapshot(*flow.state).value()["proxyOnly"], c.proxy_only) << c.name;
    }
}

TEST(SessionSummary, NamesTheSubscriptionAsTheUserNamedItsSource) {
    struct Case {
        const char* name;
        std::string url;
        bool custom_name;
        std::string shown;
    };
    // The fixture signs in with test::kLink and the subscription name "Gold". "My Gold" replaces
    // it only if the item has the session's link and its name was chosen by the user: row two
    // fails on the flag, row three on the link.
    const std::vector<Case> cases = {
        {"the user's name for the current link", std::string(test::kLink), true, "My Gold"},
        {"a name nobody chose", std::string(test::kLink), false, "Gold"},
        {"another link's name", "https://other.example/s", true, "Gold"},
    };
    for (const Case& c : cases) {
        Flow flow;
        flow.sign_in_with();
        const SourceItem item{"4a3c2b1d-0000-4000-8000-000000000002", "My Gold", c.url, c.custom_name, {}};
        ASSERT_TRUE(flow.state->save_source_book(SourceBook{std::nullopt, {item}, std::nullopt}));
        EXPECT_EQ(session_snapshot(*flow.state).value()["subscription"]["name"], c.shown) << c.name;
    }
}

TEST(SessionSummary, ShowsTheClaudeGroupAsProtectedWhileThePlanIsOn) {
    Flow flow;
    PanelAnswer answer;
    answer.document = test::carried_document(test::profile_yaml(3, 0, true));
    flow.sign_in_with(answer);
    // Takes a new snapshot at each call, so an expectation sees the plan set just before it. The
    // group is returned as a copy because the snapshot ends with the call.
    const auto claude_group = [&] {
        const Json profile = profile_snapshot(*flow.state).value();
        for (const Json& group : profile["groups"]) {
            if (group["name"] == "Claude") return group;
        }
        return Json();
    };
    EXPECT_EQ(claude_group()["type"], "select");

    const profile::ClaudeProtectionPlan plan{true, std::string("node-1"), std::string("node-0")};
    // The key is built from the account's display name, "Acme", as the fixture signs it in.
    flow.state->set_claude_plan(home_source_key("Acme"), plan);
    const auto candidates = profile::claude_candidates(flow.state->committed_profile()->text);
    // Two layers are checked: that the profile could be read, and that it has candidates at all.
    ASSERT_TRUE(candidates && *candidates);
    EXPECT_EQ(claude_group()["type"], "fallback");
    EXPECT_EQ(claude_group()["members"], Json(plan.group_members(**candidates)));
    // The literal fixes the order that the comparison with group_members alone would not: the
    // plan's first node, node-1, comes before node-0, the reverse of the profile's own order.
    EXPECT_EQ(claude_group()["members"], Json::array({"node-1", "node-0"}));
    EXPECT_EQ(profile_snapshot(*flow.state).value()["groups"][0]["type"], "select") << "other groups as they are";

    // The plan still names node-1 but is switched off. The flag decides, so the group returns to
    // its own type and its own order.
    flow.state->set_claude_plan(home_source_key("Acme"), {false, std::string("node-1"), std::nullopt});
    EXPECT_EQ(claude_group()["type"], "select");
    EXPECT_EQ(claude_group()["members"], Json::array({"node-0", "node-1"}));
}

TEST(SessionSummary, NobodySignedIn) {
    Flow flow;
    // Secrets without a session record are not a session.
    ASSERT_TRUE(flow.state->store_session_secrets(SessionSecrets{SecretText("https://s.example/x"), {}, {}, {}, {}}));
    // Compared as a whole text, so all five keys must be there with nobody signed in. proxyOnly is
    // false although the stored secrets are a bare link, which would read as true with a session.
    EXPECT_EQ(session_snapshot(*flow.state).value().dump(),
              R"({"authenticated":false,"proxyOnly":false,"displayName":null,"subscription":null,"profile":null})");
    EXPECT_EQ(profile_snapshot(*flow.state), Json(nullptr));
}

}  // namespace
}  // namespace corvent::login
