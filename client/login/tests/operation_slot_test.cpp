/*
 * Checks the pieces an account operation is built from: the slot that admits one operation at a
 * time, the epoch that decides whether a commit may start, the mapping of panel errors to login
 * errors, and the progress events. An operation is identified by its id together with its stop
 * source, and the tests vary one while keeping the other. Cancelling, clearing and ending are
 * separate steps: a cancel leaves the slot taken, a clear frees it at once, and an end frees it
 * for the matching operation.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvent/login/auth_call.hpp"
#include "corvent/login/login_progress.hpp"
#include "corvent/login/operation_slot.hpp"
#include "corvent/login/testing/recording_progress_sink.hpp"

namespace corvent::login {
namespace {

using Kind = LoginError::Kind;

TEST(OperationSlot, RequestIdRules) {
    struct Case {
        std::string id;
        bool accepted;
    };
    // The length limit is 128 bytes, counted before any trimming: a space plus 128 letters makes
    // 129 and is refused. The id with the Chinese character has 42 + 3 = 45 bytes in UTF-8 and is
    // accepted. Padding is allowed as long as something other than blanks remains.
    const Case cases[] = {
        {"", false},
        {"   ", false},
        {"\t\n", false},
        {"\u3000\u00a0", false},  // Unicode blanks count as blank too
        {" " + std::string(128, 'a'), false},  // 129 bytes as given
        {std::string(129, 'a'), false},
        {std::string(128, 'a'), true},
        {std::string(42, 'a') + "\u4e2d", true},
        {"r", true},
        {" padded ", true},
    };
    for (const Case& c : cases) {
        OperationSlot slot;
        auto begun = slot.begin_operation(c.id);
        EXPECT_EQ(begun.has_value(), c.accepted) << c.id;
        if (c.accepted) {
            EXPECT_EQ(slot.running(), c.id) << "kept exactly as given";
        } else {
            // A refused id must leave the slot free, or one bad request would block the next good
            // one.
            EXPECT_EQ(begun.error(), LoginError::of(Kind::InvalidRequest)) << c.id;
            EXPECT_EQ(slot.running(), std::nullopt) << c.id;
        }
    }
}

TEST(OperationSlot, SecondOperationIsBusyWhateverItsId) {
    OperationSlot slot;
    auto first = slot.begin_operation("a");
    ASSERT_TRUE(first);
    // The id already running is tried as well: repeating it is no way to resume or restart.
    for (const char* id : {"b", "a"}) {
        EXPECT_EQ(slot.begin_operation(id), std::unexpected(LoginError::of(Kind::Busy))) << id;
    }
    EXPECT_EQ(slot.running(), "a");
    EXPECT_FALSE(first->stop_requested());
    // The id is checked before the slot, so a blank id is reported as invalid even while another
    // operation runs.
    EXPECT_EQ(slot.begin_operation(""), std::unexpected(LoginError::of(Kind::InvalidRequest)));
}

TEST(OperationSlot, CancelFiresOnlyTheMatchingOperation) {
    OperationSlot slot;
    EXPECT_FALSE(login_cancel(slot, "a"));  // nothing running

    // The trailing space is part of the id. Cancelling "a" therefore has to miss, which shows that
    // ids are matched without trimming.
    auto token = slot.begin_operation("a ");
    ASSERT_TRUE(token);
    for (const char* other : {"a", "b", "", "A "}) {
        EXPECT_FALSE(login_cancel(slot, other)) << other;
        EXPECT_FALSE(token->stop_requested()) << other;
    }
    // A cancel requests the stop and no more; end_operation below is what gives the slot back.
    EXPECT_TRUE(login_cancel(slot, "a "));
    EXPECT_TRUE(token->stop_requested());
    // The operation still holds the slot until it ends.
    EXPECT_EQ(slot.running(), "a ");
    EXPECT_EQ(slot.begin_operation("c"), std::unexpected(LoginError::of(Kind::Busy)));
    slot.end_operation("a ", *token);
    EXPECT_EQ(slot.running(), std::nullopt);
}

TEST(OperationSlot, LateEndOfAClearedOperationLeavesTheNewerOne) {
    OperationSlot slot;
    auto old_token = slot.begin_operation("same");
    ASSERT_TRUE(old_token);
    // Clearing frees the slot before the old operation has ended, so its end can arrive when a
    // newer one is already running.
    EXPECT_TRUE(slot.hold().clear_and_cancel());  // a sign-out
    EXPECT_TRUE(old_token->stop_requested());
    EXPECT_FALSE(slot.clear_and_cancel());  // nothing left to clear

    auto new_token = slot.begin_operation("same");
    ASSERT_TRUE(new_token);
    // Right id, but the stop source of the cleared operation. Comparing ids alone would drop the
    // newer operation here.
    slot.end_operation("same", *old_token);
    EXPECT_EQ(slot.running(), "same");
    slot.end_operation("same", std::stop_source());  // equal id, another stop state
    EXPECT_EQ(slot.running(), "same");
    // The opposite mismatch: the right stop source under a wrong id.
    slot.end_operation("other", *new_token);
    EXPECT_EQ(slot.running(), "same");
    EXPECT_FALSE(new_token->stop_requested());

    const std::stop_source copy = *new_token;  // a copy shares the stop state: the same token
    slot.end_operation("same", copy);
    EXPECT_EQ(slot.running(), std::nullopt);
}

TEST(OperationEpoch, CommitIsRefusedAfterASignOutOrACancel) {
    OperationEpoch epoch;
    const std::uint64_t remembered = epoch.value();
    std::stop_source token;
    {
        // The block ends the granted commit before the epoch is raised below.
        auto commit = epoch.begin_commit(remembered, token.get_token());
        ASSERT_TRUE(commit);
        EXPECT_EQ(commit->value(), remembered);
    }
    epoch.raise();
    EXPECT_EQ(epoch.value(), remembered + 1);
    // No stop has been requested yet, so the changed epoch alone causes this refusal.
    EXPECT_EQ(epoch.begin_commit(remembered, token.get_token()).error(), LoginError::of(Kind::Cancelled));

    const std::uint64_t now = epoch.value();
    token.request_stop();
    // Here the epoch is current, so the stop request alone causes it.
    EXPECT_EQ(epoch.begin_commit(now, token.get_token()).error(), LoginError::of(Kind::Cancelled));
    // Refusals hold nothing: a sign-out can still raise it.
    epoch.lock().raise();
    EXPECT_EQ(epoch.value(), now + 1);
}

TEST(LoginErrorFromAuth, MapsEveryPanelErrorKind) {
    using A = auth::AuthError;
    struct Case {
        A error;
        std::string code;
    };
    // Of the HTTP statuses listed, 401 and 403 count as a rejected sign-in and the rest as network
    // trouble. A body that is not the expected JSON differs from an InvalidResponse, which is
    // reported as a rejection too.
    const Case cases[] = {
        {A::of(A::Kind::Cancelled), "cancelled"},
        {A::of(A::Kind::Timeout), "timeout"},
        {A::of(A::Kind::Network), "network"},
        {A::http_status(401), "auth_rejected"},
        {A::http_status(403), "auth_rejected"},
        {A::http_status(500), "network"},
        {A::http_status(404), "network"},
        {A::http_status(402), "network"},
        {A::server_message("账户已被封禁"), "账户已被封禁"},
        {A::of(A::Kind::InvalidJson), "invalid_response"},
        {A::of(A::Kind::NotAnObject), "invalid_response"},
        {A::of(A::Kind::InvalidResponse), "auth_rejected"},
        {A::of(A::Kind::RequestBuild), "invalid_response"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(login_error_code(login_error_from_auth(c.error)), c.code) << c.error.display();
    }
    // A panel text that happens to spell a code word is still the panel's text.
    EXPECT_EQ(login_error_from_auth(A::server_message("busy")).kind, Kind::Message);
}

TEST(EmitLoginProgress, SendsThePhaseWordAndIgnoresAMissingWindow) {
    testing::RecordingProgressSink sink;
    const LoginPhase phases[] = {LoginPhase::FetchingConfig, LoginPhase::Authenticating, LoginPhase::Validating,
                                 LoginPhase::Saving, LoginPhase::Complete};
    for (LoginPhase phase : phases) emit_login_progress(sink, phase);
    const auto events = sink.events();
    // Asserted, because the loop below indexes the five words by the event's position.
    ASSERT_EQ(events.size(), 5u);
    const char* words[] = {"fetching_config", "authenticating", "validating", "saving", "complete"};
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].name, "login-progress");
        EXPECT_EQ(events[i].payload, json::Json({{"phase", words[i]}}));
    }

    sink.set_available(false);
    emit_login_progress(sink, LoginPhase::Saving);
    // The sink counts the refused send, and the call returns normally although nothing was
    // delivered.
    EXPECT_EQ(sink.refused(), 1u);
    EXPECT_EQ(sink.events().size(), 5u);
}

}  // namespace
}  // namespace corvent::login
