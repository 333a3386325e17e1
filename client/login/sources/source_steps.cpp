// The small steps the subscription and source flows share.
#include "source_steps.hpp"

#include <memory>
#include <utility>

#include "corvent/login/source_commands.hpp"
#include "corvent/login/subscription_link.hpp"

namespace corvent::login::detail {
namespace {

// For flows that must pass a progress sink but have nobody listening: it drops the event and
// answers false.
class NoProgress final : public LoginProgressSink {
public:
    bool emit_to_main(std::string_view, const json::Json&) override { return false; }
};

// A copy of what one download needs, owned by the call: an abandoned wait may return before the call does.
struct DownloadRequest {
    secret::SecretText link;
    std::optional<secret::SecretText> etag;
    bool core_types = false;
};

}  // namespace

// The length is tested first, so an over-long text is not parsed at all. A link of exactly the
// limit still passes.
bool link_is_usable(std::string_view link) {
    return link.size() <= kMaxSubscriptionLinkBytes && subscription_url_is_safe(link);
}

// Runs the blocking fetch through `run.wait`, which applies the operation's cancellation and time
// limit to it.
std::expected<FetchOutcome, LoginError> download(const AppState& state, std::string_view link,
                                                 std::optional<std::string_view> etag, bool core_types,
                                                 const OperationRun& run) {
    auto request = std::make_shared<const DownloadRequest>(DownloadRequest{
        secret::SecretText(link), etag ? std::optional(secret::SecretText(*etag)) : std::nullopt, core_types});
    // The lambda owns its fetcher handle and its share of the request, and refers to neither
    // `state` nor the caller's views. A fetch still running after the wait has ended therefore
    // reads valid memory.
    return run.wait<FetchOutcome>(
        [fetcher = state.subscription_fetcher(), request](std::stop_token token) {
            const std::optional<std::string_view> sent =
                request->etag ? std::optional(request->etag->view()) : std::nullopt;
            return refresh_source_stats(*fetcher, request->core_types, request->link.view(), sent, std::move(token));
        });
}

// Wipes the links on every way out of a caller, early error returns included.
HeldBook::~HeldBook() {
    if (book.home) secret::wipe(book.home->url);
    for (SourceItem& item : book.items) secret::wipe(item.url);
}

std::expected<HeldBook, LoginError> load_book(const AppState& state) {
    auto book = load_source_book(*state.secret_store());
    if (!book) return std::unexpected(book.error());
    return HeldBook(std::move(*book));
}

std::uint64_t current_epoch(AppState& state) { return state.operation_epoch().value(); }

// Compares and saves under one hold of the epoch lock, so the epoch cannot move between the two.
// If the caller read 4 and the value is now 5, nothing is written and Cancelled is returned.
std::expected<void, LoginError> save_book_in_epoch(AppState& state, std::uint64_t epoch, const SourceBook& book) {
    const auto held = state.operation_epoch().lock();
    if (held.value() != epoch) return fail(LoginError::Kind::Cancelled);
    return state.save_source_book(book);
}

// Does nothing when the epoch has moved or no account is present; the name in the book is saved
// separately beforehand.
void rename_session(AppState& state, std::uint64_t epoch, std::string_view name) {
    const auto held = state.operation_epoch().lock();
    if (held.value() != epoch) return;
    SessionState session = state.session();
    if (!session.account) return;
    session.account->profile_name = std::string(name);
    if (session.summary) {
        // Edits a copy and swaps it in, so anyone still holding the old summary keeps seeing it
        // unchanged.
        auto renamed = std::make_shared<ProfileSummary>(*session.summary);
        renamed->subscription_name = std::string(name);
        session.summary = std::move(renamed);
    }
    state.set_session(std::move(*session.account), std::move(session.summary));
}

// Gives a downloaded name to the first item with this link that the user has not named; without
// such an item the book stays as it is.
void name_unnamed_item(SourceBook& book, std::string_view link, std::string_view name) {
    for (SourceItem& item : book.items) {
        if (item.url != link || item.custom_name) continue;
        item.name = std::string(name);
        return;
    }
}

// The pointer leads into `book.items` and is valid only until an item is added or removed. Null
// means no item has this id.
SourceItem* find_item(SourceBook& book, std::string_view id) {
    for (SourceItem& item : book.items) {
        if (item.id == id) return &item;
    }
    return nullptr;
}

// One shared instance is enough because the sink keeps no state.
LoginProgressSink& no_progress() {
    static NoProgress sink;
    return sink;
}

}  // namespace corvent::login::detail
