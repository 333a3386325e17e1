// The sources as the page lists them.
#include <mutex>
#include <utility>

#include "corvent/login/source_commands.hpp"
#include "source_steps.hpp"

namespace corvent::login {
namespace {

// Compares the links byte for byte, so two spellings of one address count as different sources.
bool has_item_with_link(const SourceBook& book, std::string_view link) {
    for (const SourceItem& item : book.items) {
        if (item.url == link) return true;
    }
    return false;
}

// The book's home source, or for a panel session without one the account's own subscription, which is then the
// one in use.
std::optional<SourceView> home_view(const AppState& state, const SourceBook& book, std::string_view current,
                                    bool panel) {
    // A home source in the book is in use only when its link is the session's. No host is given
    // for it, unlike for the items.
    if (book.home) {
        return SourceView{std::string(kHomeSourceId), book.home->name, book.home->url == current, true, std::nullopt,
                          book.home_stats};
    }
    // Without a panel sign-in nothing implies a home source, so the list then starts with the
    // items.
    if (!panel) return std::nullopt;
    const std::optional<AccountOnlyMetadata> account = state.session().account;
    std::optional<SourceStats> stats = book.home_stats;
    // The account's usage fills in until the book has statistics for the home source; it comes
    // without an ETag. Statistics in the book take precedence.
    if (!stats && account && account->usage) stats = SourceStats{*account->usage, 0, std::nullopt};
    return SourceView{std::string(kHomeSourceId),
                      account ? account->profile_name : std::string(kFallbackDisplayName),
                      true,
                      true,
                      std::nullopt,
                      std::move(stats)};
}

}  // namespace

// Listing can write: it may add the session's link to the book. It therefore holds the book's lock
// throughout and reads the epoch before the secrets and the book, so the save notices a sign-out
// in between.
std::expected<std::vector<SourceView>, LoginError> list_sources(AppState& state) {
    const std::lock_guard book_lock(source_book_lock());
    const std::uint64_t epoch = detail::current_epoch(state);
    auto secrets = load_session_secrets(*state.secret_store());
    if (!secrets) return std::vector<SourceView>{};  // nobody signed in
    auto held = detail::load_book(state);
    if (!held) return std::unexpected(held.error());
    SourceBook& book = held->book;
    // A view into `secrets`, which must stay alive and unchanged until the views are built.
    const std::string_view current = secrets->subscription_link.view();
    const bool panel = secrets->panel_authorization.has_value();

    // A session of a plain link lists that link as a source of its own.
    if (!panel && !has_item_with_link(book, current)) {
        (void)book.find_or_add(current);
        if (auto saved = detail::save_book_in_epoch(state, epoch, book); !saved) {
            // The epoch moved while the book was being prepared, so the answer is the same empty
            // list a signed-out user gets, not an error.
            if (saved.error().kind == LoginError::Kind::Cancelled) return std::vector<SourceView>{};  // signed out
            return std::unexpected(saved.error());
        }
    }
    std::vector<SourceView> views;
    if (auto home = home_view(state, book, current, panel)) views.push_back(std::move(*home));
    for (const SourceItem& item : book.items) {
        // Whether an item is in use is worked out from the link on every listing and not stored in
        // the book, so a switch needs no flag updated here.
        views.push_back(SourceView{item.id, item.name, item.url == current, false, source_host(item.url), item.stats});
    }
    return views;
}

// Turns the views into a JSON array in the same order, which is empty when nobody is signed in,
// and a failure into its code word.
AccountCommandResult source_list(AppState& state) {
    auto views = list_sources(state);
    if (!views) return std::unexpected(login_error_code(views.error()));
    json::Json list = json::Json::array();
    for (const SourceView& view : *views) list.push_back(view.to_json());
    return list;
}

}  // namespace corvent::login
