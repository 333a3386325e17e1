// Sign-out: the connection first, then everything of the session, or nothing at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvent/client_runtime/runtime_app_state.hpp"
#include "corvent/login/session_disconnect.hpp"
#include "flow_fixture.hpp"

namespace corvent::login {
namespace {

using json::Json;
using runtime::EventKind;
using test::Flow;

// Checks sign-out as a sequence: the connection is asked to stop first, then the running operation
// is cancelled, then the profile, the secrets, the sources and the plans go. A refusal at the
// first step must leave the state as it was, and a failure at the profile store must leave the
// secrets and the session. The constant is the answer expected after a full sign-out, the same as
// a snapshot with nobody signed in. The last tests cover the text of a refusal and the disconnect
// of a real, idle runtime.
const Json kSignedOut{{"authenticated", false},
                      {"proxyOnly", false},
                      {"displayName", nullptr},
                      {"subscription", nullptr},
                      {"profile", nullptr}};

// A signed-in session with sources and a Claude plan, and an account operation running.
struct SignedIn {
    // The operation is begun last because the sign-in needs the slot itself and only one operation
    // can hold it. The checks here are EXPECT, since GoogleTest's ASSERT returns from the function
    // and cannot be used in a constructor.
    SignedIn() {
        flow.sign_in_with();
        const SourceItem mine{"4a3c2b1d-0000-4000-8000-000000000001", "Mine", "https://mine.example/s", true, {}};
        EXPECT_TRUE(flow.state->save_source_book(SourceBook{std::nullopt, {mine}, std::nullopt}));
        flow.state->set_claude_plan(home_source_key("Acme"), {true, std::string("node-0"), std::nullopt});
        // Kept as a plain copy to compare with after the sign-out, when the store may have
        // changed.
        device = runtime::device_id(*flow.state->secret_store())->copy_string();
        running = *flow.state->operation_slot().begin_operation("import-1");
    }

    Flow flow;
    std::string device;
    // Copies of a stop_source share one stop state, so this one shows a stop requested through the
    // slot.
    std::stop_source running;
};

TEST(SignOut, RemovesEverythingOfTheSessionButTheDeviceId) {
    SignedIn s;
    Flow& flow = s.flow;
    const std::uint64_t epoch = flow.state->operation_epoch().value();

    EXPECT_EQ(flow.sign_out(), kSignedOut);
    EXPECT_EQ(flow.connection.calls(), 1);
    EXPECT_TRUE(s.running.stop_requested());
    EXPECT_EQ(flow.state->operation_slot().running(), std::nullopt);
    // The epoch moves by exactly one.
    EXPECT_EQ(flow.state->operation_epoch().value(), epoch + 1);
    EXPECT_FALSE(flow.secrets());
    EXPECT_FALSE(flow.has_file("profiles/current.json"));
    EXPECT_FALSE(flow.has_file("profiles/account_only.json"));
    EXPECT_EQ(load_source_book(*flow.state->secret_store()), SourceBook{});
    EXPECT_TRUE(flow.state->claude_plans().plans().empty());
    // The plans must be gone from the file as well as from memory, or a restart would bring them
    // back.
    EXPECT_EQ(read_claude_plan_file(flow.folder.path() / "claude_protection.v1.json"), ClaudePlanMap{});
    EXPECT_FALSE(flow.state->has_session());
    EXPECT_EQ(session_snapshot(*flow.state), kSignedOut);
    // Compared with the id noted before: asking for it would create a new one if it had been
    // removed, so finding one is not enough.
    EXPECT_EQ(runtime::device_id(*flow.state->secret_store())->view(), s.device);
    // A new operation may start at once.
    EXPECT_TRUE(flow.state->operation_slot().begin_operation("import-1"));
}

TEST(SignOut, ARefusedDisconnectChangesNothing) {
    struct Case {
        EventKind kind;
        std::string text;
    };
    // The text is a fixed prefix and the kind's capitalised name, so OperationFailed gives
    // "logout_blocked_by_runtime: OperationFailed".
    const std::vector<Case> cases = {
        {EventKind::OperationFailed, "logout_blocked_by_runtime: OperationFailed"},
        {EventKind::PermissionRequired, "logout_blocked_by_runtime: PermissionRequired"},
        {EventKind::TunRestoreRequired, "logout_blocked_by_runtime: TunRestoreRequired"},
    };
    for (const Case& c : cases) {
        SignedIn s;
        Flow& flow = s.flow;
        // Taken before the attempt, so the last check compares the whole snapshot and not single
        // keys.
        const Json before = session_snapshot(*flow.state).value();
        const std::uint64_t epoch = flow.state->operation_epoch().value();
        flow.connection.refuse_with(c.kind);

        EXPECT_EQ(test::failure(flow.sign_out()), c.text);
        // The operation goes on and keeps its slot, which holds only if the disconnect is asked
        // for before anything is cancelled.
        EXPECT_FALSE(s.running.stop_requested());
        EXPECT_EQ(flow.state->operation_slot().running(), "import-1");
        EXPECT_EQ(flow.state->operation_epoch().value(), epoch);
        EXPECT_TRUE(flow.secrets());
        EXPECT_TRUE(flow.has_file("profiles/current.json"));
        EXPECT_EQ(load_source_book(*flow.state->secret_store())->items.size(), 1u);
        EXPECT_FALSE(flow.state->claude_plans().plans().empty());
        EXPECT_EQ(session_snapshot(*flow.state), before);
    }
}

TEST(SignOut, WithNothingStoredSucceeds) {
    Flow flow;
    EXPECT_EQ(flow.sign_out(), kSignedOut);
    // The connection is stopped even with no session, since it may run without one. The epoch
    // moves as well, here to 1.
    EXPECT_EQ(flow.connection.calls(), 1);
    EXPECT_EQ(flow.state->operation_epoch().value(), 1u);
}

TEST(SignOut, AProfileStoreThatCannotBeClearedKeepsTheSecrets) {
    SignedIn s;
    Flow& flow = s.flow;
    const auto secrets = flow.secrets();
    ASSERT_TRUE(secrets);
    // The pointer cannot be removed while it is a folder with something in it.
    std::filesystem::remove(flow.folder.profiles() / "current.json");
    // Creates current.json as a folder holding one file. The real pointer had to be removed first,
    // as a file and a folder cannot share the name.
    test::write_file(flow.folder.profiles() / "current.json" / "held", "x");

    EXPECT_EQ(test::failure(flow.sign_out()), "storage");
    // The profile is cleared before the secrets, so when that fails the session is still complete
    // and the user can try to sign out again.
    EXPECT_EQ(flow.secrets(), *secrets);
    EXPECT_TRUE(flow.state->has_session());
    EXPECT_EQ(session_snapshot(*flow.state).value()["authenticated"], true);
    // The connection is stopped and the operation cancelled all the same.
    EXPECT_TRUE(s.running.stop_requested());
}

TEST(SignOutText, NamesTheEventKindInItsCapitalisedForm) {
    EXPECT_EQ(capitalised_event_kind(EventKind::OperationFailed), "OperationFailed");
    EXPECT_EQ(capitalised_event_kind(EventKind::PermissionRequired), "PermissionRequired");
    EXPECT_EQ(capitalised_event_kind(EventKind::None), "None");
    // Every kind reads as the value's own name.
    for (int i = 0; i <= static_cast<int>(EventKind::OperationFailed); ++i) {
        // The loop runs from 0 to OperationFailed, so a kind added after that value would not be
        // checked here.
        const auto kind = static_cast<EventKind>(i);
        EXPECT_EQ(capitalised_event_kind(kind), runtime::event_kind_name(kind)) << runtime::event_kind_word(kind);
    }
}

TEST(RuntimeSessionDisconnect, StopsAnIdleRuntime) {
    // Declared first and so destroyed last, after the runtime that works in a folder inside it.
    corvent::testing::TempDir dir;
    client_runtime::RuntimeSeams seams;
    // A shared_ptr with an empty owner: it points to the system launcher without owning it, so
    // nothing is deleted when the last copy goes.
    seams.launcher = std::shared_ptr<process::ProcessLauncher>(std::shared_ptr<void>(),
                                                               &process::system_process_launcher());
    seams.clock = runtime::steady_clock_source();
    // Fixed to false so that the result does not depend on the rights the tests run with.
    seams.is_process_elevated = [] { return false; };
    auto runtime = client_runtime::RuntimeAppState::create(CORVENT_LOGIN_CORE_DIR, dir / "runtime", true,
                                                           std::move(seams));
    ASSERT_TRUE(runtime) << runtime.error();
    RuntimeSessionDisconnect connection(*runtime);
    // With nothing running, the disconnect has to count as a success; a refusal here would block a
    // sign-out with no connection.
    EXPECT_TRUE(connection.disconnect());
    EXPECT_TRUE(runtime->is_idle());
}

}  // namespace
}  // namespace corvent::login
