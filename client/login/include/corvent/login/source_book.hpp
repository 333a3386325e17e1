#pragma once
// The source book: the subscription sources the user can switch between, with the statistics of their last
// downloads, kept as one JSON document in the secret store; and how a source is keyed and shown.
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/auth/subscription_usage.hpp"
#include "corvent/base/json.hpp"
#include "corvent/login/login_error.hpp"
#include "corvent/login/session_secrets.hpp"
#include "corvent/runtime/secret_store.hpp"

namespace corvent::login {

class OperationRun;

// The display name of an item added for a link nobody named.
inline constexpr std::string_view kImportedSourceName = "导入的订阅";

// The current time in Unix milliseconds; 0 for a clock before 1970.
using WallClock = std::function<std::uint64_t()>;
std::uint64_t system_unix_ms();

struct SourceStats {
    auth::SubscriptionUsage usage;   // required when read
    std::uint64_t updated_at_ms = 0;  // time of the last successful download
    std::optional<std::string> etag;

    static std::expected<SourceStats, std::string> from_json(const json::Json& value);
    json::Json to_json() const;
    friend bool operator==(const SourceStats&, const SourceStats&) = default;
};

struct HomeSource {
    std::string url;
    std::string name;

    static std::expected<HomeSource, std::string> from_json(const json::Json& value);
    json::Json to_json() const;
    friend bool operator==(const HomeSource&, const HomeSource&) = default;
};

struct SourceItem {
    std::string id;  // lower-case hyphenated UUID v4
    std::string name;
    std::string url;  // the link as given
    bool custom_name = true;
    std::optional<SourceStats> stats;

    static std::expected<SourceItem, std::string> from_json(const json::Json& value);
    json::Json to_json() const;
    friend bool operator==(const SourceItem&, const SourceItem&) = default;
};

struct SourceBook {
    std::optional<HomeSource> home;
    std::vector<SourceItem> items;  // in the order they were added
    std::optional<SourceStats> home_stats;

    static std::expected<SourceBook, std::string> from_json(const json::Json& value);
    json::Json to_json() const;

    // A copy of the first item whose url equals the link byte for byte, appending a new unnamed one first when
    // there is none. The caller saves the book.
    SourceItem find_or_add(std::string_view link);
    // Replaces the statistics of the home source (home set, or the link is the home's) or of the first item with
    // the link; nothing changes for an unknown link.
    void record_fetch(std::string_view link, bool home, const auth::SubscriptionUsage& usage,
                      std::optional<std::string> etag, const WallClock& clock = system_unix_ms);

    friend bool operator==(const SourceBook&, const SourceBook&) = default;
};

// One source as the page lists it.
struct SourceView {
    std::string id;  // the item's id, or "home"
    std::string name;
    bool active = false;
    bool home = false;
    std::optional<std::string> host;
    std::optional<SourceStats> stats;

    json::Json to_json() const;
    friend bool operator==(const SourceView&, const SourceView&) = default;
};

// "quendara.source_book.v1"; "storage" when the key rule refuses it.
std::expected<std::string, LoginError> source_book_key();
// An empty book when none is stored; "storage" for any other failure.
std::expected<SourceBook, LoginError> load_source_book(runtime::SecretStore& store);
std::expected<void, LoginError> save_source_book(runtime::SecretStore& store, const SourceBook& book);
// Removes the book's entry; a key the rule refuses and every failure of the store are ignored.
void delete_source_book(runtime::SecretStore& store);

// The process-wide lock every change of the source book holds from loading the book to saving it, downloads
// in between included. Best-effort updates (the statistics a sign-in records) only try it and skip their update
// when it is taken. A plain lock (std::unique_lock works with it), plus a wait that an account operation's
// cancellation or time limit ends.
class SourceBookLock {
public:
    SourceBookLock() = default;
    SourceBookLock(const SourceBookLock&) = delete;
    SourceBookLock& operator=(const SourceBookLock&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    // Blocks until the lock is free or `stop` fires, and takes nothing: false when `stop` fired first.
    bool wait_until_free(std::stop_token stop);
    // The lock, waited for as one of the operation's waiting points: Cancelled when its token fires first,
    // Timeout when its time runs out first.
    std::expected<std::unique_lock<SourceBookLock>, LoginError> lock_until(const OperationRun& run);

private:
    std::mutex mutex_;
    std::condition_variable_any freed_;
    bool held_ = false;
};

// The one instance, created on first use.
SourceBookLock& source_book_lock();

// "home:default" for a link that is blank, else "home:" and the SHA-256 hex of the trimmed, ASCII-lower-cased
// link.
std::string home_source_key(std::string_view link);
// "source:" and the id without surrounding white space.
std::string item_source_key(std::string_view id);
// The link's host, with ":port" when the link names a port other than its scheme's default; none for a text
// that is not a URL with a host.
std::optional<std::string> source_host(std::string_view link);
// Whether the link is the account's own source: the book's home link, or for a panel account any link that is
// not one of the book's items. False when the book cannot be read.
bool is_home_source(runtime::SecretStore& store, const SessionSecrets& secrets, std::string_view link);

}  // namespace corvent::login
