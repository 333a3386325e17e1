// The snapshots' derived parts: computed from the stores, kept until a write through the account state or a change
// of the profile pointer, so that a poll neither decrypts nor parses.
#include <utility>

#include "corvent/base/file_io.hpp"
#include "snapshot_cache.hpp"

namespace corvent::login {
namespace {

// The pointer is a one-line record; anything larger is read as far as this and then refused.
constexpr std::uint64_t kMaxPointerBytes = 64 * 1024;

// The user's own name of the source whose link is `link`.
std::optional<std::string> custom_source_name(runtime::SecretStore& store, std::string_view link) {
    const auto book = load_source_book(store);
    if (!book) return std::nullopt;
    for (const SourceItem& item : book->items) {
        if (item.url == link && item.custom_name) return item.name;
    }
    return std::nullopt;
}

}  // namespace

PointerStamp PointerStamp::of(const std::filesystem::path& pointer_file) {
    auto content = files::read_file(pointer_file, kMaxPointerBytes);
    if (!content) return PointerStamp{false, content.error().code, {}};
    return PointerStamp{true, 0, std::move(*content)};
}

SnapshotParts AppState::compute_snapshot_parts() const {
    SnapshotParts parts;
    const SessionState current = session();
    const auto secrets = load_session_secrets(*secret_store_);
    parts.proxy_only = secrets && !secrets->panel_authorization && !secrets->panel_api_base;
    parts.custom_source_name =
        custom_source_name(*secret_store_, secrets ? secrets->subscription_link.view() : std::string_view());
    if (current.account) {
        parts.active_source_key = active_source_key(current.account->display_name, secrets);
        parts.plan = plan_in_force(parts.active_source_key);
    }
    if (!current.summary || !parts.plan.enabled) return parts;
    const auto committed = committed_profile();
    if (!committed) return parts;
    auto candidates = profile::claude_candidates(committed->text);
    if (candidates && *candidates) parts.claude_candidates = std::move(**candidates);
    return parts;
}

std::shared_ptr<const SnapshotParts> AppState::snapshot_parts() const {
    PointerStamp pointer = PointerStamp::of(profiles_folder_ / std::string(kCurrentPointerFile));
    std::uint64_t writes = 0;
    {
        std::lock_guard lock(cache_->mutex);
        if (cache_->parts && cache_->computed_for == cache_->writes && cache_->pointer == pointer) {
            return cache_->parts;
        }
        writes = cache_->writes;
    }
    auto fresh = std::make_shared<const SnapshotParts>(compute_snapshot_parts());
    std::lock_guard lock(cache_->mutex);
    // A write made while computing leaves the cache stale for the next poll.
    if (cache_->writes == writes) {
        cache_->parts = fresh;
        cache_->computed_for = writes;
        cache_->pointer = std::move(pointer);
    }
    return fresh;
}

void AppState::refresh_snapshot_parts() {
    {
        std::lock_guard lock(cache_->mutex);
        ++cache_->writes;
    }
    // Computed here, on the writer's thread, so the next poll finds it ready.
    (void)snapshot_parts();
}

}  // namespace corvent::login
