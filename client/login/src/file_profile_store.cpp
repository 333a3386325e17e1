/*
 * Stores each profile as a generation folder and makes one current through a small pointer file. A
 * commit builds the folder under a staging name, moves it into place and only then writes the
 * pointer, so readers following the pointer find a complete generation. The account-only record is
 * the alternative to a pointer, and saving either one removes the other. Old generations and
 * abandoned staging folders are swept by age, while clear() removes them whatever their age.
 */
#include <algorithm>
#include <system_error>

#include "corvent/base/ascii.hpp"
#include "corvent/base/durable_file.hpp"
#include "corvent/base/file_tree.hpp"
#include "corvent/login/profile_store.hpp"
#include "login_storage.hpp"

namespace corvent::login {
namespace {

namespace fs = std::filesystem;
using detail::child;

std::unexpected<LoginError> store_failure() { return std::unexpected(detail::storage_failure()); }

// Deletes the file; one that is not there counts as deleted.
bool remove_if_exists(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    return !ec;
}

std::expected<void, OsError> write_profile_text(files::AtomicWriteOps& ops, const fs::path& path,
                                                std::string_view text) {
    auto file = ops.create_or_empty(path);
    if (!file) return std::unexpected(file.error());
    if (auto written = (*file)->write_all(std::span(text.data(), text.size())); !written) {
        (*file)->close();
        return written;
    }
    // The flush result is kept across the close, so a failed flush is still reported and the file
    // is closed on this path too.
    auto flushed = (*file)->flush();
    (*file)->close();
    return flushed;
}

// The newest write time of the folder and of what lies directly in it; none when it cannot be read.
std::optional<fs::file_time_type> last_written(const fs::path& folder) {
    std::error_code ec;
    fs::file_time_type newest = fs::last_write_time(folder, ec);
    if (ec) return std::nullopt;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        const fs::file_time_type written = it->last_write_time(entry_ec);
        // One unreadable entry makes the whole answer none, which unwritten_since() takes as not
        // stale, so the folder is kept.
        if (entry_ec) return std::nullopt;
        newest = std::max(newest, written);
    }
    if (ec) return std::nullopt;
    return newest;
}

bool unwritten_since(const fs::path& folder, fs::file_time_type now) {
    const auto written = last_written(folder);
    // A write time later than `now` gives a negative age and counts as recent; an age of exactly
    // kStaleAfter is already stale.
    return written && now - *written >= FileProfileStore::kStaleAfter;
}

// Folders directly in `folder` (none when it cannot be listed).
std::vector<fs::path> subfolders(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // Links to folders are left out, so the removals that use this list are not pointed at a
        // link.
        if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) found.push_back(it->path());
    }
    return found;
}

bool is_staging(const fs::path& path) { return path.filename().string().starts_with(kStagingPrefix); }

// The generation the pointer names; none when there is no pointer; an error when it exists but does not read.
std::expected<std::optional<std::string>, LoginError> current_generation(const fs::path& folder) {
    const fs::path pointer = child(folder, kCurrentPointerFile);
    std::error_code ec;
    // Only a definite absence gives none. If the check itself fails, the read below decides.
    if (!fs::exists(pointer, ec) && !ec) return std::optional<std::string>{};
    auto read = files::read_json_file<CurrentPointer>(pointer);
    if (!read) return store_failure();
    return std::optional<std::string>{read->generation};
}

}  // namespace

// Dots and separators are excluded because the id is used as a folder name: "a1-b2" passes, while
// "../x", an empty id and one of 65 characters fail.
bool is_valid_generation_id(std::string_view generation) {
    return !generation.empty() && generation.size() <= 64 &&
           std::all_of(generation.begin(), generation.end(), [](char c) { return ascii::is_alnum(c) || c == '-'; });
}

FileProfileStore::FileProfileStore(fs::path folder, files::AtomicWriteOps& ops, FileClock clock)
    : folder_(std::move(folder)), ops_(ops), clock_(std::move(clock)) {
    // An empty clock is replaced by the file clock, so clock_ can be called without a check.
    if (!clock_) clock_ = [] { return fs::file_time_type::clock::now(); };
}

std::expected<void, LoginError> FileProfileStore::commit_generation(std::string_view profile_text,
                                                                    const ProfileMetadata& metadata) {
    const std::string& generation = metadata.generation;
    if (!is_valid_generation_id(generation)) return store_failure();
    // Must be read before the new pointer is written; afterwards it would give the new generation
    // and the old one would lose its place in `keep`.
    const auto previous = current_generation(folder_);
    const fs::path staging = child(folder_, std::string(kStagingPrefix) + generation);
    const fs::path generations = child(folder_, kGenerationsFolder);
    const fs::path final_folder = child(generations, generation);

    // The && chain stops at the first failure, and its order is the guarantee: text and metadata
    // are complete before the move, and the pointer comes last. Until that write the previous
    // generation stays current.
    const auto written = [&]() -> bool {
        return ops_.create_directories(staging) &&
               write_profile_text(ops_, child(staging, kProfileTextFile), profile_text) &&
               files::write_json_file_atomic(child(staging, kMetadataFile), metadata, ops_) &&
               ops_.create_directories(generations) && files::move_folder_no_replace(staging, final_folder) &&
               files::write_json_file_atomic(child(folder_, kCurrentPointerFile), CurrentPointer{generation}, ops_);
    }();
    // If only the pointer write failed, the folder has already been moved; it stays unnamed among
    // the generations until a sweep finds it stale.
    if (!written) {
        (void)files::remove_tree(staging);
        return store_failure();
    }
    (void)remove_if_exists(child(folder_, kAccountOnlyFile));

    // The previous generation is kept whatever its age, since a reader may have taken its name
    // from the old pointer just before the switch.
    std::set<std::string> keep{generation};
    if (previous && *previous) keep.insert(**previous);
    sweep(keep, clock_());
    return {};
}

std::expected<void, LoginError> FileProfileStore::save_account_only(const AccountOnlyMetadata& record) {
    const fs::path account_only = child(folder_, kAccountOnlyFile);
    // The record is written before the pointer is removed, so a failed write leaves the committed
    // generation in force.
    if (!files::write_json_file_atomic(account_only, record, ops_)) return store_failure();
    if (!remove_if_exists(child(folder_, kCurrentPointerFile))) {
        // The pointer still names a generation: the record must not stand beside it.
        (void)remove_if_exists(account_only);
        return store_failure();
    }
    return {};
}

std::expected<void, LoginError> FileProfileStore::clear() {
    // The pointer goes first: if it cannot be removed, nothing else is touched and it still names
    // a whole generation.
    if (!remove_if_exists(child(folder_, kCurrentPointerFile))) return store_failure();
    // The result is held back so that the folders are removed even when the record is not; the
    // failure is reported at the end.
    const bool record_removed = remove_if_exists(child(folder_, kAccountOnlyFile));
    // Past subscriptions' profiles hold proxy passwords: nothing of them stays after a sign-out.
    for (const fs::path& generation : subfolders(child(folder_, kGenerationsFolder))) (void)files::remove_tree(generation);
    for (const fs::path& folder : subfolders(folder_)) {
        if (is_staging(folder)) (void)files::remove_tree(folder);
    }
    if (!record_removed) return store_failure();
    return {};
}

void FileProfileStore::sweep_stale(fs::file_time_type now) const {
    auto current = current_generation(folder_);
    if (!current) {
        // A pointer that does not read may still name a generation somebody needs: leave the generations.
        for (const fs::path& folder : subfolders(folder_)) {
            if (is_staging(folder) && unwritten_since(folder, now)) (void)files::remove_tree(folder);
        }
        return;
    }
    std::set<std::string> keep;
    // Without a pointer `keep` stays empty, so every generation is judged by age alone.
    if (*current) keep.insert(**current);
    sweep(keep, now);
}

// The age test protects work in progress: a staging folder still being filled, or a generation
// already moved but not yet named by the pointer, has recent write times and is left alone.
void FileProfileStore::sweep(const std::set<std::string>& keep, fs::file_time_type now) const {
    for (const fs::path& folder : subfolders(child(folder_, kGenerationsFolder))) {
        if (!keep.contains(folder.filename().string()) && unwritten_since(folder, now)) (void)files::remove_tree(folder);
    }
    for (const fs::path& folder : subfolders(folder_)) {
        if (is_staging(folder) && unwritten_since(folder, now)) (void)files::remove_tree(folder);
    }
}

}  // namespace corvent::login
