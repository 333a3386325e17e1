// Switching to another source: the book brought up to date and saved, then the source's subscription committed
// like an import, with the panel sign-in kept.
#include <mutex>
#include <utility>

#include "../src/command_arguments.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/login/source_commands.hpp"
#include "corvent/login/subscription_commands.hpp"
#include "corvent/login/subscription_link.hpp"
#include "source_steps.hpp"

namespace corvent::login {
namespace {

using Kind = LoginError::Kind;

// The source a switch downloads, as the book knows it.
struct SwitchTarget {
    secret::SecretText link;
    bool home = false;
    std::string name;
    bool custom_name = false;  // the user named it
};

// The source in use stays in the book: as an item of a session of a plain link with an empty book, as the home
// source of a panel session whose book has none.
void keep_current_reachable(SourceBook& book, const SessionSecrets& secrets, const AccountOnlyMetadata& account) {
    const std::string_view current = secrets.subscription_link.view();
    if (!secrets.panel_authorization) {
        if (book.items.empty()) (void)book.find_or_add(current);
    } else if (!book.home) {
        book.home = HomeSource{std::string(current), account.profile_name};
    }
}

std::expected<SwitchTarget, LoginError> switch_target(SourceBook& book, const SourceSelector& selector) {
    switch (selector.kind) {
        case SourceSelector::Kind::Home:
            if (!book.home) return detail::fail(Kind::Unsupported);
            return SwitchTarget{secret::SecretText(book.home->url), true, book.home->name, false};
        case SourceSelector::Kind::Item:
            if (const SourceItem* item = detail::find_item(book, selector.id)) {
                return SwitchTarget{secret::SecretText(item->url), false, item->name, item->custom_name};
            }
            return detail::fail(Kind::Unsupported);
        case SourceSelector::Kind::Link: {
            SourceItem item = book.find_or_add(selector.link.view());
            const secret::WipeOnExit wipe_copy(item.url);
            return SwitchTarget{secret::SecretText(item.url), false, item.name, item.custom_name};
        }
    }
    return detail::fail(Kind::Unsupported);
}

// The user's name of the target, else the subscription's own, else the book's.
std::string profile_name_candidate(const SwitchTarget& target, const FetchOutcome& answer) {
    if (target.custom_name) return target.name;
    return answer.profile_name.value_or(target.name);
}

// Under the operation epoch's lock: a sign-out meanwhile removed the book, which stays removed.
std::expected<void, LoginError> save_book_for_switch(AppState& state, std::uint64_t epoch, const SourceBook& book,
                                                     const OperationRun& run) {
    const auto held = state.operation_epoch().begin_commit(epoch, run.token());
    if (!held) return std::unexpected(held.error());
    return state.save_source_book(book);
}

SessionSecrets switched_secrets(SessionSecrets secrets, std::string_view link, const FetchOutcome& answer) {
    secrets.subscription_link = secret::SecretText(link);
    secrets.subscription_etag = answer.etag ? std::optional(secret::SecretText(*answer.etag)) : std::nullopt;
    return secrets;
}

AccountCommandResult as_command_result(std::expected<LoginResult, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return result->to_json();
}

}  // namespace

std::expected<LoginResult, LoginError> apply_source_subscription(AppState& state, std::string_view request_id,
                                                                 const SourceSelector& selector,
                                                                 const OperationRun& run) {
    const std::uint64_t epoch = detail::current_epoch(state);
    auto secrets = load_session_secrets(*state.secret_store());
    if (!secrets) return std::unexpected(secrets.error());
    const std::optional<AccountOnlyMetadata> account = state.session().account;
    if (!account) return detail::fail(Kind::AuthRejected);
    auto held = detail::load_book(state);
    if (!held) return std::unexpected(held.error());
    SourceBook& book = held->book;
    keep_current_reachable(book, *secrets, *account);
    auto target = switch_target(book, selector);
    if (!target) return std::unexpected(target.error());
    if (!detail::link_is_usable(target->link.view())) return detail::fail(Kind::Unsupported);

    auto answer = detail::download(state, target->link.view(), std::nullopt, target->home, run);
    if (!answer) return std::unexpected(answer.error());
    if (answer->not_modified) return detail::fail(Kind::InvalidResponse);  // nothing to switch to
    const auth::SubscriptionUsage usage = auth::SubscriptionUsage::merge(answer->usage, {});
    if (answer->profile_name) detail::name_unnamed_item(book, target->link.view(), *answer->profile_name);
    book.record_fetch(target->link.view(), target->home, usage, answer->etag);
    if (auto saved = save_book_for_switch(state, epoch, book, run); !saved) return std::unexpected(saved.error());

    detail::DownloadedProfile downloaded;
    downloaded.request_id = request_id;
    downloaded.epoch = epoch;
    downloaded.display_name = account->display_name;
    downloaded.profile_name = profile_name_candidate(*target, *answer);
    downloaded.usage = usage;
    downloaded.secrets = switched_secrets(std::move(*secrets), target->link.view(), *answer);
    // Recorded above, under the lock this switch holds.
    downloaded.statistics = detail::BookStatistics::None;
    return detail::commit_downloaded(state, downloaded, answer->body, run);
}

std::expected<LoginResult, std::string> run_source_operation(AppState& state, std::string_view request_id,
                                                             const SourceSelector& selector,
                                                             const std::shared_ptr<MonotonicClock>& clock) {
    // The book's lock first, then the slot: a refresh holds the slot while it waits for the lock, so this order
    // ends in "busy" rather than a deadlock.
    const std::lock_guard book_lock(source_book_lock());
    return run_account_operation<LoginResult>(
        state.operation_slot(), request_id, kSubscriptionLimit, clock,
        [&](const OperationRun& run) { return apply_source_subscription(state, request_id, selector, run); });
}

AccountCommandResult source_switch(AppState& state, const json::Json* request,
                                   const std::shared_ptr<MonotonicClock>& clock) {
    const json::Json& object = detail::argument_object(request);
    auto request_id = detail::text_member(object, "requestId");
    if (!request_id) return std::unexpected(std::move(request_id.error()));
    auto id = detail::text_member(object, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    const SourceSelector selector = *id == kHomeSourceId ? SourceSelector::home() : SourceSelector::item(*id);
    return as_command_result(run_source_operation(state, *request_id, selector, clock));
}

AccountCommandResult source_add(AppState& state, const json::Json* request,
                                const std::shared_ptr<MonotonicClock>& clock) {
    const json::Json& object = detail::argument_object(request);
    auto request_id = detail::text_member(object, "requestId");
    if (!request_id) return std::unexpected(std::move(request_id.error()));
    auto input = detail::secret_member(object, "sourceInput");
    if (!input) return std::unexpected(std::move(input.error()));
    const std::string_view link = utf::trim_white_space(input->view());
    if (!subscription_url_is_safe(link)) return std::unexpected(login_error_code(LoginError::of(Kind::Unsupported)));
    return as_command_result(run_source_operation(state, *request_id, SourceSelector::of_link(link), clock));
}

}  // namespace corvent::login
