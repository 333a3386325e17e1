#pragma once
// Steps the subscription and source flows share: the link rule with its size bound, the download as a waiting
// point, the commit of a downloaded profile, and the source book's load and its save under the operation epoch.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "../src/sign_in_commit.hpp"
#include "corvent/auth/subscription_usage.hpp"
#include "corvent/login/app_state.hpp"
#include "corvent/login/login_error.hpp"
#include "corvent/login/operation_guard.hpp"
#include "corvent/login/sign_in.hpp"
#include "corvent/login/source_book.hpp"
#include "corvent/login/subscription_fetcher.hpp"

namespace corvent::login::detail {

inline std::unexpected<LoginError> fail(LoginError::Kind kind) { return std::unexpected(LoginError::of(kind)); }

// The link rule, and no more than kMaxSubscriptionLinkBytes.
bool link_is_usable(std::string_view link);

// The download as a waiting point of the operation (its token and its time limit): with the core capability
// header when `core_types`.
std::expected<FetchOutcome, LoginError> download(const AppState& state, std::string_view link,
                                                 std::optional<std::string_view> etag, bool core_types,
                                                 const OperationRun& run);

// A downloaded subscription body and what its commit needs besides.
struct DownloadedProfile {
    std::string_view request_id;
    std::uint64_t epoch = 0;                  // as read when the operation began
    std::string_view display_name;            // before trimming
    std::optional<std::string> profile_name;  // the candidate, before trimming
    auth::SubscriptionUsage usage;
    SessionSecrets secrets;  // the session's secrets after the commit
    BookStatistics statistics = BookStatistics::None;
};

// Parses, builds and checks the body, then commits it with the secrets and the session record (the earlier
// secrets put back when the profile store fails). The result names the subscription when the candidate or the
// profile gave a name that is not blank.
std::expected<LoginResult, LoginError> commit_downloaded(AppState& state, const DownloadedProfile& downloaded,
                                                         std::string_view body, const OperationRun& run);

// The source book, its links wiped when it is released.
class HeldBook {
public:
    explicit HeldBook(SourceBook book) : book(std::move(book)) {}
    HeldBook(HeldBook&&) = default;
    HeldBook& operator=(HeldBook&&) = default;
    ~HeldBook();

    SourceBook book;
};
std::expected<HeldBook, LoginError> load_book(const AppState& state);

// The operation epoch as a source command reads it when its work begins.
std::uint64_t current_epoch(AppState& state);
// Saves under the operation epoch's lock: Cancelled, with nothing saved, when a sign-out raised the epoch since
// `epoch` (it removed the book, which must not come back with the earlier account's links).
std::expected<void, LoginError> save_book_in_epoch(AppState& state, std::uint64_t epoch, const SourceBook& book);

// The session record's profile name and its summary's subscription name become `name`, under the operation
// epoch's lock, unless a sign-out came since `epoch` or nobody is signed in.
void rename_session(AppState& state, std::uint64_t epoch, std::string_view name);

// The first item with exactly this link whose name the user did not give takes `name`.
void name_unnamed_item(SourceBook& book, std::string_view link, std::string_view name);

// The item with exactly this id, or null.
SourceItem* find_item(SourceBook& book, std::string_view id);

// These flows send no progress events.
LoginProgressSink& no_progress();

}  // namespace corvent::login::detail
