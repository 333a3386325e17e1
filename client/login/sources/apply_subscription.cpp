// One download of a subscription link and what it changes: for "not modified" only the usage, the ETag and the
// source statistics; for a body the next profile generation with the session secrets and the session record.
#include <utility>

#include "corvent/base/utf.hpp"
#include "corvent/login/subscription_commands.hpp"
#include "source_steps.hpp"

namespace corvent::login {
namespace {

using Kind = LoginError::Kind;
using detail::fail;

// The answer's figures over those of the account record (none counts as all unknown).
auth::SubscriptionUsage merged_usage(const auth::UsageUpdate& update,
                                     const std::optional<AccountOnlyMetadata>& account) {
    const auth::SubscriptionUsage previous = account && account->usage ? *account->usage : auth::SubscriptionUsage{};
    return auth::SubscriptionUsage::merge(update, previous);
}

// Copies the ETag out of its secret holder, because the statistics recorded in the source book
// take it as plain text.
std::optional<std::string> etag_of(const SessionSecrets& secrets) {
    if (!secrets.subscription_etag) return std::nullopt;
    return secrets.subscription_etag->copy_string();
}

// The statistics of an unchanged subscription; a refresh (which holds the book's lock) fails when they cannot be
// saved, anyone else records them only when the lock is free.
std::expected<void, LoginError> record_unchanged(AppState& state, const SessionSecrets& secrets,
                                                 const auth::SubscriptionUsage& usage, bool book_lock_held) {
    if (!book_lock_held) {
        record_home_source_fetch(state, secrets, usage, etag_of(secrets));
        return {};
    }
    // The secrets and the session are already updated by the time this runs, so a failure here is
    // reported to the caller without rolling them back.
    if (!detail::record_source_fetch(state, secrets, usage, etag_of(secrets))) return fail(Kind::Storage);
    return {};
}

// Works on copies until the commit lock is held, then stores the secrets, the session usage and
// the book statistics in that order. No profile generation is written, and the summary of the
// current one carries over as it is.
std::expected<LoginResult, LoginError> commit_not_modified(AppState& state, const SubscriptionApply& apply,
                                                           const std::optional<AccountOnlyMetadata>& account,
                                                           const FetchOutcome& answer, const OperationRun& run) {
    // A "not modified" answer has meaning only against a body received earlier. An import has no
    // stored secrets and sent no ETag, so there is nothing the answer could refer to.
    if (!account || !apply.stored) return fail(Kind::InvalidResponse);
    const auth::SubscriptionUsage usage = merged_usage(answer.usage, account);
    SessionSecrets secrets = *apply.stored;
    // An answer without an ETag leaves the stored one in place, so the next refresh can still be
    // conditional.
    if (answer.etag) secrets.subscription_etag = secret::SecretText(*answer.etag);

    // Refuses when the run was cancelled or the epoch has moved since the operation began. `held`
    // has to live until the function returns, so that the writes below belong to one epoch.
    const auto held = state.operation_epoch().begin_commit(apply.epoch, run.token());
    if (!held) return std::unexpected(held.error());
    if (auto stored = state.store_session_secrets(secrets); !stored) return std::unexpected(stored.error());
    // Read again under the lock, since `account` dates from before the download and the session
    // may have changed in the meantime.
    SessionState session = state.session();
    if (session.account) {
        session.account->usage = usage;
        // The summary is passed without a move because the node count is still read from it below.
        state.set_session(std::move(*session.account), session.summary);
    }
    if (auto recorded = record_unchanged(state, secrets, usage, apply.book_lock_held); !recorded) {
        return std::unexpected(recorded.error());
    }
    const std::uint64_t node_count = session.summary ? session.summary->node_count : 0;
    return LoginResult{std::string(apply.request_id), state.session_summary(), account->profile_name, node_count,
                       true};
}

// Gathers everything the new generation is committed with and leaves building, checking and
// writing to `commit_downloaded`. For an import `account` is empty, so no name or figure of the
// previous session leaks into the new one.
std::expected<LoginResult, LoginError> commit_body(AppState& state, const SubscriptionApply& apply,
                                                   std::string_view link,
                                                   const std::optional<AccountOnlyMetadata>& account,
                                                   const FetchOutcome& answer, const OperationRun& run) {
    detail::DownloadedProfile downloaded;
    downloaded.request_id = apply.request_id;
    downloaded.epoch = apply.epoch;
    downloaded.display_name = apply.stored && account ? std::string_view(account->display_name) : kImportedSourceName;
    // The answer's own name wins, then the name the account already has. An import whose answer
    // carries no name passes none on.
    downloaded.profile_name = answer.profile_name ? answer.profile_name
                              : account           ? std::optional(account->profile_name)
                                                  : std::nullopt;
    downloaded.usage = merged_usage(answer.usage, account);
    // An import starts a session of the link alone; a refresh keeps the panel values.
    downloaded.secrets = apply.stored ? *apply.stored : SessionSecrets{secret::SecretText(link), {}, {}, {}, {}};
    // Unlike the "not modified" path, a missing ETag clears the stored one: the old tag describes
    // the old body, and sending it later could get a 304 for content that is no longer held.
    downloaded.secrets.subscription_etag =
        answer.etag ? std::optional(secret::SecretText(*answer.etag)) : std::nullopt;
    downloaded.statistics =
        apply.book_lock_held ? detail::BookStatistics::LockHeld : detail::BookStatistics::WhenFree;
    return detail::commit_downloaded(state, downloaded, answer.body, run);
}

}  // namespace

// Checks the link, downloads it, then picks one of the two commits by the kind of answer. The
// download runs without the epoch lock, which is why both commits compare the epoch afterwards.
std::expected<LoginResult, LoginError> apply_subscription(AppState& state, const SubscriptionApply& apply,
                                                          const OperationRun& run) {
    const std::string_view link = utf::trim_white_space(apply.link);
    if (!detail::link_is_usable(link)) return fail(Kind::Unsupported);
    std::optional<AccountOnlyMetadata> account;
    std::optional<std::string_view> etag;
    // Account and ETag are read for a refresh alone; an import leaves both empty and so downloads
    // unconditionally.
    if (apply.stored) {
        account = state.session().account;
        if (apply.stored->subscription_etag) etag = apply.stored->subscription_etag->view();
    }
    // Decides whether the core types are announced. An import has no stored secrets, so it counts
    // as not home even when its link equals the home source's.
    const bool home = apply.stored && is_home_source(*state.secret_store(), *apply.stored, link);
    auto answer = detail::download(state, link, etag, home, run);
    if (!answer) return std::unexpected(answer.error());
    if (answer->not_modified) return commit_not_modified(state, apply, account, *answer, run);
    return commit_body(state, apply, link, account, *answer, run);
}

}  // namespace corvent::login
