// The source book in the secret store, and how sources are keyed and named.
#include <string>

#include "corvent/auth/discovery_config.hpp"
#include "corvent/base/ascii.hpp"
#include "corvent/base/crypto.hpp"
#include "corvent/base/json_wipe.hpp"
#include "corvent/base/url.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/login/operation_guard.hpp"
#include "corvent/login/source_book.hpp"
#include "login_storage.hpp"

namespace corvent::login {
namespace {

}  // namespace

// The key is built from the project name and a fixed suffix and checked on each call. A failed
// check becomes the same storage failure the store's own errors give, so callers have one kind to
// handle.
std::expected<std::string, LoginError> source_book_key() {
    auto key = runtime::secret_key_is_valid(std::string(auth::kProjectName) + ".source_book.v1");
    if (!key) return std::unexpected(detail::storage_failure());
    return std::move(*key);
}

std::expected<SourceBook, LoginError> load_source_book(runtime::SecretStore& store) {
    auto key = source_book_key();
    if (!key) return std::unexpected(key.error());
    auto stored = store.get(*key);
    if (!stored) {
        // Only an absent entry counts as an empty book. The other store errors must stay errors:
        // read as empty, a later save would replace a book that still exists.
        if (stored.error().kind == runtime::SecretStoreError::Kind::NotFound) return SourceBook{};
        return std::unexpected(detail::storage_failure());
    }
    auto value = json::parse_strict(std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
    if (!value) return std::unexpected(detail::storage_failure());
    auto book = SourceBook::from_json(*value);
    // The parsed tree is wiped before the result is tested, so the failing return leaves no
    // readable strings in it either.
    json::wipe_strings(*value);
    if (!book) return std::unexpected(detail::storage_failure());
    return std::move(*book);
}

std::expected<void, LoginError> save_source_book(runtime::SecretStore& store, const SourceBook& book) {
    json::Json value = book.to_json();
    auto text = json::dump_compact(value);
    json::wipe_strings(value);
    if (!text) return std::unexpected(detail::storage_failure());
    // Declared before the key is built, so the text is wiped on each return from here on. The span
    // handed to the store points into this text, which therefore has to outlive the put.
    const secret::WipeOnExit wipe_text(*text);
    auto key = source_book_key();
    if (!key) return std::unexpected(key.error());
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    if (auto put = store.put(*key, bytes); !put) return std::unexpected(detail::storage_failure());
    return {};
}

// Best effort: a key that cannot be built or a failed removal is dropped, and the caller learns
// nothing of it.
void delete_source_book(runtime::SecretStore& store) {
    auto key = source_book_key();
    if (!key) return;
    (void)store.remove(*key);
}

// Holding the lock means the flag is set. The mutex guards only the flag and is free again while
// the lock is held, so unlock may come from a different thread than lock.
void SourceBookLock::lock() {
    std::unique_lock guard(mutex_);
    freed_.wait(guard, [&] { return !held_; });
    held_ = true;
}

bool SourceBookLock::try_lock() {
    const std::lock_guard guard(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
}

void SourceBookLock::unlock() {
    {
        const std::lock_guard guard(mutex_);
        held_ = false;
    }
    // All waiters are woken because some only watch for the lock to become free and take nothing.
    // Waking a single one could pick such a watcher and leave a thread in lock() asleep.
    freed_.notify_all();
}

// False means the stop came while the lock was still held. True says only that it was free at that
// moment, so the caller still has to try to take it.
bool SourceBookLock::wait_until_free(std::stop_token stop) {
    std::unique_lock guard(mutex_);
    return freed_.wait(guard, stop, [&] { return !held_; });
}

std::expected<std::unique_lock<SourceBookLock>, LoginError> SourceBookLock::lock_until(const OperationRun& run) {
    // The wait itself takes nothing, so a wait the operation abandons leaves nothing held; another holder may
    // take the lock between the wait and the attempt, and then the operation waits again.
    for (;;) {
        std::unique_lock held(*this, std::try_to_lock);
        if (held.owns_lock()) return held;
        auto freed = run.wait<void>([this](std::stop_token stop) -> std::expected<void, LoginError> {
            (void)wait_until_free(std::move(stop));
            return {};
        });
        if (!freed) return std::unexpected(freed.error());
    }
}

SourceBookLock& source_book_lock() {
    static SourceBookLock lock;
    return lock;
}

// The text is trimmed and ASCII-lowered before hashing, so "Alice" and " alice " share a key,
// while letters outside ASCII keep their case. Blank text gives "home:default".
std::string home_source_key(std::string_view link) {
    const std::string_view trimmed = utf::trim_white_space(link);
    if (trimmed.empty()) return "home:default";
    std::string lowered = ascii::lower(trimmed);
    const secret::WipeOnExit wipe_lowered(lowered);
    return "home:" + crypto::to_hex(crypto::sha256(lowered));
}

std::string item_source_key(std::string_view id) { return "source:" + std::string(utf::trim_white_space(id)); }

std::optional<std::string> source_host(std::string_view link) {
    const std::optional<Url> url = Url::parse(link);
    if (!url || url->host().empty()) return std::nullopt;
    if (!url->port()) return url->host();
    return url->host() + ":" + std::to_string(*url->port());
}

bool is_home_source(runtime::SecretStore& store, const SessionSecrets& secrets, std::string_view link) {
    const auto book = load_source_book(store);
    if (!book) return false;
    if (book->home && book->home->url == link) return true;
    if (!secrets.panel_authorization) return false;
    // With a panel authorisation, a link the book does not list belongs to the account itself; a
    // listed one is a separate source. The home link was compared earlier, so it wins even if an
    // item repeats it.
    for (const SourceItem& item : book->items) {
        if (item.url == link) return false;
    }
    return true;
}

}  // namespace corvent::login
