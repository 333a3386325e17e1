// The statistics of a source not in use, downloaded again: only the source book changes.
#include <mutex>
#include <utility>

#include "../src/command_arguments.hpp"
#include "corvent/login/source_commands.hpp"
#include "corvent/login/subscription_commands.hpp"
#include "corvent/login/subscription_link.hpp"
#include "source_steps.hpp"

namespace corvent::login {
namespace {

using Kind = LoginError::Kind;

// The source a statistics refresh downloads.
struct RefreshTarget {
    secret::SecretText link;
    bool home = false;
    std::optional<SourceStats> stats;
};

std::expected<RefreshTarget, LoginError> refresh_target(const SourceBook& book, std::string_view id) {
    if (id == kHomeSourceId) {
        if (!book.home) return detail::fail(Kind::Unsupported);
        return RefreshTarget{secret::SecretText(book.home->url), true, book.home_stats};
    }
    for (const SourceItem& item : book.items) {
        if (item.id == id) return RefreshTarget{secret::SecretText(item.url), false, item.stats};
    }
    return detail::fail(Kind::Unsupported);
}

// The source's new statistics: the answer's figures over the stored ones, its ETag or else the stored one.
void record_answer(SourceBook& book, const RefreshTarget& target, const FetchOutcome& answer) {
    if (answer.profile_name) detail::name_unnamed_item(book, target.link.view(), *answer.profile_name);
    const auth::SubscriptionUsage stored = target.stats ? target.stats->usage : auth::SubscriptionUsage{};
    std::optional<std::string> etag = answer.etag;
    if (!etag && target.stats) etag = target.stats->etag;
    book.record_fetch(target.link.view(), target.home, auth::SubscriptionUsage::merge(answer.usage, stored),
                      std::move(etag));
}

// Holds the source book's lock throughout, the download included.
std::expected<void, LoginError> refresh_source(AppState& state, std::string_view id,
                                               const std::shared_ptr<MonotonicClock>& clock) {
    const std::lock_guard book_lock(source_book_lock());
    // A sign-out during the download removes the book; what this refresh then holds must not be saved back.
    const std::uint64_t epoch = detail::current_epoch(state);
    auto held = detail::load_book(state);
    if (!held) return std::unexpected(held.error());
    auto target = refresh_target(held->book, id);
    if (!target) return std::unexpected(target.error());
    // The source in use is refreshed by the subscription refresh, which also commits its profile.
    if (target->link.view() == state.current_subscription_link().view()) return detail::fail(Kind::Unsupported);
    if (!subscription_url_is_safe(target->link.view())) return detail::fail(Kind::Unsupported);

    const std::optional<std::string_view> etag =
        target->stats && target->stats->etag ? std::optional<std::string_view>(*target->stats->etag) : std::nullopt;
    const std::stop_source cancel;
    const OperationRun run(cancel.get_token(), clock, clock->now() + kSubscriptionLimit);
    auto answer = detail::download(state, target->link.view(), etag, target->home, run);
    if (!answer) return std::unexpected(answer.error());
    record_answer(held->book, *target, *answer);
    return detail::save_book_in_epoch(state, epoch, held->book);
}

}  // namespace

std::expected<FetchOutcome, LoginError> refresh_source_stats(SubscriptionFetcher& fetcher, bool home,
                                                             std::string_view link,
                                                             std::optional<std::string_view> etag,
                                                             std::stop_token cancel) {
    if (home) return fetcher.fetch_with_core_types(link, etag, std::move(cancel));
    return fetcher.fetch(link, etag, std::move(cancel));
}

AccountCommandResult source_refresh(AppState& state, const json::Json* request,
                                    const std::shared_ptr<MonotonicClock>& clock) {
    auto id = detail::text_member(detail::argument_object(request), "id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto refreshed = refresh_source(state, *id, clock);
    if (!refreshed) return std::unexpected(login_error_code(refreshed.error()));
    return json::Json(nullptr);
}

}  // namespace corvent::login
