// A subscription of the second panel back end put into the source book and switched to, or, after a security
// reset of a subscription not in use, only its link replaced.
#include <mutex>
#include <utility>

#include "corvent/login/source_commands.hpp"
#include "source_steps.hpp"

namespace corvent::login {
namespace {

void replace_link(std::string& stored, std::string_view link) {
    secret::wipe(stored);
    stored = std::string(link);
}

// The source placed in the book; what a switch to it selects.
SourceSelector place_source(SourceBook& book, std::string_view link, std::string_view name, bool home,
                            std::optional<std::string_view> replaced) {
    if (home) {
        if (!book.home) {
            book.home = HomeSource{std::string(link), std::string(name)};
        } else {
            replace_link(book.home->url, link);
        }
        return SourceSelector::home();
    }
    if (replaced) {
        for (SourceItem& item : book.items) {
            if (item.url != *replaced) continue;
            replace_link(item.url, link);
            break;
        }
    }
    SourceItem found = book.find_or_add(link);
    secret::wipe(found.url);
    SourceItem* stored = detail::find_item(book, found.id);
    if (stored != nullptr && !stored->custom_name) stored->name = std::string(name);
    return SourceSelector::item(std::move(found.id));
}

std::expected<SourceSelector, LoginError> install_in_book(AppState& state, std::string_view link,
                                                          std::string_view name, bool home,
                                                          std::optional<std::string_view> replaced) {
    const std::lock_guard book_lock(source_book_lock());
    const std::uint64_t epoch = detail::current_epoch(state);
    auto held = detail::load_book(state);
    if (!held) return std::unexpected(held.error());
    SourceSelector selector = place_source(held->book, link, name, home, replaced);
    if (auto saved = detail::save_book_in_epoch(state, epoch, held->book); !saved) {
        return std::unexpected(saved.error());
    }
    return selector;
}

}  // namespace

std::expected<std::optional<LoginResult>, std::string> install_subscription_source(
    AppState& state, std::string_view request_id, std::string_view link, std::string_view name, bool home,
    std::optional<std::string_view> replaced, const std::shared_ptr<MonotonicClock>& clock) {
    if (!detail::link_is_usable(link)) {
        return std::unexpected(login_error_code(LoginError::of(LoginError::Kind::Unsupported)));
    }
    const secret::SecretText current = state.current_subscription_link();
    auto selector = install_in_book(state, link, name, home, replaced);
    if (!selector) return std::unexpected(login_error_code(selector.error()));
    // A reset of a subscription not in use changes only the book.
    if (replaced && *replaced != current.view()) return std::optional<LoginResult>();
    auto switched = run_source_operation(state, request_id, *selector, clock);
    if (!switched) return std::unexpected(std::move(switched.error()));
    return std::optional<LoginResult>(std::move(*switched));
}

}  // namespace corvent::login
