#pragma once
// The subscription sources the page lists and switches between: listing, switching (a download committed like an
// import, keeping the panel sign-in), adding, renaming and removing links, refreshing the statistics of a source
// not in use, and installing a source for the second panel back end's commands.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/base/json.hpp"
#include "corvent/base/secret_buffer.hpp"
#include "corvent/login/account_commands.hpp"
#include "corvent/login/app_state.hpp"
#include "corvent/login/login_error.hpp"
#include "corvent/login/operation_guard.hpp"
#include "corvent/login/sign_in.hpp"
#include "corvent/login/source_book.hpp"
#include "corvent/login/subscription_fetcher.hpp"

namespace corvent::login {

// The id of the home source in views and requests.
inline constexpr std::string_view kHomeSourceId = "home";
// A source name the user gives: 1 to this many characters after trimming.
inline constexpr std::size_t kMaxSourceNameChars = 80;

// What a switch targets.
struct SourceSelector {
    enum class Kind {
        Home,  // the book's home source
        Item,  // the item with exactly this id
        Link,  // the item with this link, added when missing
    };
    Kind kind = Kind::Home;
    std::string id;           // Item
    secret::SecretText link;  // Link

    static SourceSelector home() { return SourceSelector{}; }
    static SourceSelector item(std::string id) { return SourceSelector{Kind::Item, std::move(id), {}}; }
    static SourceSelector of_link(std::string_view link) {
        return SourceSelector{Kind::Link, {}, secret::SecretText(link)};
    }
};

// The sources as the page lists them: the home source first (when there is one or a panel session implies one),
// then the items in book order. An empty list when nobody is signed in. In a session of a plain link the link is
// added to the book as an item when it is missing.
std::expected<std::vector<SourceView>, LoginError> list_sources(AppState& state);

// → the list of source views.
AccountCommandResult source_list(AppState& state);
// {"id"} → null: the statistics of a source not in use downloaded again (75 s); "unsupported" for the source in
// use, an unknown id or a link the rule refuses; "cancelled" when a sign-out came first.
AccountCommandResult source_refresh(AppState& state, const json::Json* request,
                                    const std::shared_ptr<MonotonicClock>& clock);
// {"requestId", "id"} → the switch's result; "home" is the home source, any other text an item id.
AccountCommandResult source_switch(AppState& state, const json::Json* request,
                                   const std::shared_ptr<MonotonicClock>& clock);
// {"requestId", "sourceInput"} → the result of switching to the link (trimmed), added first when new.
AccountCommandResult source_add(AppState& state, const json::Json* request,
                                const std::shared_ptr<MonotonicClock>& clock);
// {"id"} → null; "unsupported" for the item in use. An unknown id removes nothing and is no error.
AccountCommandResult source_remove(AppState& state, const json::Json* request);
// {"id", "name"} → null; "unsupported" for "home" or an unknown id, "invalid_request" for a blank, over-long or
// control-character name.
AccountCommandResult source_rename(AppState& state, const json::Json* request);

// A switch as one account operation: the source book's lock first (waited for), then the slot ("busy" at once
// when taken), then apply_source_subscription within kSubscriptionLimit. The code word on failure.
std::expected<LoginResult, std::string> run_source_operation(AppState& state, std::string_view request_id,
                                                             const SourceSelector& selector,
                                                             const std::shared_ptr<MonotonicClock>& clock);

// The switch under an operation begun by the caller, who holds the source book's lock: the book is brought up to
// date and saved, then the target's download is committed like an import with the panel values kept.
std::expected<LoginResult, LoginError> apply_source_subscription(AppState& state, std::string_view request_id,
                                                                 const SourceSelector& selector,
                                                                 const OperationRun& run);

// One download of a source for its statistics: with the core capability header for the home source.
std::expected<FetchOutcome, LoginError> refresh_source_stats(SubscriptionFetcher& fetcher, bool home,
                                                             std::string_view link,
                                                             std::optional<std::string_view> etag,
                                                             std::stop_token cancel);

// A subscription of the second panel back end put into the book (as the home source when `home`, else as an item
// named `name` unless the user named it), replacing `replaced` when given, then switched to. Nothing (no switch,
// no download) when `replaced` is given and is not the link in use; the code word on failure.
std::expected<std::optional<LoginResult>, std::string> install_subscription_source(
    AppState& state, std::string_view request_id, std::string_view link, std::string_view name, bool home,
    std::optional<std::string_view> replaced, const std::shared_ptr<MonotonicClock>& clock);

}  // namespace corvent::login
