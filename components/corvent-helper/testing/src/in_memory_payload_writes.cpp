// The writing steps of the in-memory payload files, answering the way the
// machine's files do: a link is never followed at the last part of a path,
// a pinned file or held folder is neither renamed nor deleted, nothing but a
// whole-file write replaces an existing entry.
#include <algorithm>

#include "corvent/helper/testing/in_memory_payload_files.hpp"

namespace corvent::helper::testing {
namespace {

using Entry = InMemoryPayloadFiles::Entry;
using State = InMemoryPayloadFiles::State;
using Step = InMemoryPayloadFiles::Step;
using Path = std::filesystem::path;

OsError error(std::uint32_t code, const char* call) { return os_error_from_code(code, call); }

// Failures are keyed by step and exact path, and a lookup doesn't use them up, so a failure set
// once answers that step on that path each time.
std::optional<OsError> injected(const State& state, Step step, const Path& path) {
    const auto it = state.step_failures.find({step, path});
    if (it == state.step_failures.end()) return std::nullopt;
    return it->second;
}

bool is_folder(const State& state, const Path& path) {
    const auto it = state.entries.find(path);
    return it != state.entries.end() && it->second.type == Entry::Type::Folder;
}

// Compares whole path parts, not characters, so `a/bc` isn't below `a/b`: the parts first differ
// at `bc` against `b`, before the folder's parts run out. The folder itself isn't counted as below
// itself.
bool is_below(const Path& path, const Path& folder) {
    auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end() && path != folder;
}

// Scans the entries for one whose direct parent is `folder`. Entries are keyed by full path and a
// folder keeps no list of its children.
bool has_children(const State& state, const Path& folder) {
    return std::any_of(state.entries.begin(), state.entries.end(),
                       [&](const auto& entry) { return entry.first.parent_path() == folder; });
}

// The caller must hold the mutex, since the returned pointer refers into `state.entries`. The
// source path isn't resolved, so a link there is refused like a folder.
std::expected<const Entry*, CopyError> copy_source(const State& state, const Path& source) {
    const auto it = state.entries.find(source);
    if (it == state.entries.end()) {
        return std::unexpected(CopyError{CopyError::Kind::Missing, error(InMemoryPayloadFiles::kFileNotFound, "CreateFileW")});
    }
    const Entry& entry = it->second;
    // Tested before the type, so an entry with a scripted open error reports that error even if
    // it's a folder or a link.
    if (entry.open_error) return std::unexpected(CopyError{CopyError::Kind::Io, entry.open_error});
    if (entry.type != Entry::Type::File) return std::unexpected(CopyError{CopyError::Kind::Refused, std::nullopt});
    if (entry.writers > 0) {
        return std::unexpected(CopyError{CopyError::Kind::Io, error(InMemoryPayloadFiles::kSharingViolation, "CreateFileW")});
    }
    return &entry;
}

// A folder's hold, let go when the object goes away.
class MemoryHeldFolder final : public HeldFolder {
public:
    // Takes no lock and adds no pin: `hold_folder` has already counted the pin and still holds the
    // mutex while it builds this object.
    MemoryHeldFolder(std::shared_ptr<State> state, Path folder) : state_(std::move(state)), folder_(std::move(folder)) {}
    // Gives back the one pin this hold stands for. It takes the mutex itself, so a hold must not
    // be destroyed by code that already has the lock.
    ~MemoryHeldFolder() override {
        const std::lock_guard lock(state_->mutex);
        const auto it = state_->entries.find(folder_);
        if (it != state_->entries.end()) --it->second.pins;
    }

private:
    // Shared ownership keeps the mutex and entries alive for the destructor, even if the hold
    // outlives the object that handed it out.
    std::shared_ptr<State> state_;
    Path folder_;
};

// Common precondition of creating a folder, copying and renaming. An existing entry is reported
// before a bad parent, and the parent must itself be a folder entry: a link in that place gives
// path not found. `call` just labels the error.
std::expected<void, OsError> check_new_entry(const State& state, const Path& path, const char* call) {
    if (state.entries.contains(path)) return std::unexpected(error(InMemoryPayloadFiles::kAlreadyExists, call));
    if (!is_folder(state, path.parent_path())) return std::unexpected(error(InMemoryPayloadFiles::kPathNotFound, call));
    return {};
}

}  // namespace

// A second failure for the same step and path replaces the first. A rename has two steps, looked
// up under the source path and the target path respectively.
void InMemoryPayloadFiles::fail_step(Step step, const Path& path, OsError failure) {
    const std::lock_guard lock(state_->mutex);
    state_->step_failures.insert_or_assign({step, path}, std::move(failure));
}

// Flattens the folder itself and everything below it into text, so a whole tree can be compared as
// one value: files map to their bytes, folders and links to a marker.
std::map<Path, std::string> InMemoryPayloadFiles::snapshot(const Path& folder) const {
    const std::lock_guard lock(state_->mutex);
    std::map<Path, std::string> out;
    for (const auto& [path, entry] : state_->entries) {
        if (path != folder && !is_below(path, folder)) continue;
        if (entry.type == Entry::Type::File) out[path] = entry.bytes;
        if (entry.type == Entry::Type::Folder) out[path] = "<folder>";
        if (entry.type == Entry::Type::Link) out[path] = "-> " + entry.target.string();
    }
    return out;
}

// The action stays set and runs before every later copy until another replaces it. An empty
// function turns it off.
void InMemoryPayloadFiles::before_copy(std::function<void(const Path&)> action) {
    const std::lock_guard lock(state_->mutex);
    state_->before_copy = std::move(action);
}

// Answers from the record `create_folder` writes beside the entry. Rename and remove leave that
// record alone, so it still gives the creation text under the original path after the folder has
// moved or gone.
std::string InMemoryPayloadFiles::folder_sddl(const Path& folder) const {
    const std::lock_guard lock(state_->mutex);
    const auto it = state_->folder_sddl.find(folder);
    return it == state_->folder_sddl.end() ? std::string() : it->second;
}

// Reads the live entry, so unlike `folder_sddl` the text follows a rename and is empty once the
// folder is removed. Files and links also give an empty string.
std::string InMemoryPayloadFiles::sddl_of(const Path& path) const {
    const std::lock_guard lock(state_->mutex);
    const auto it = state_->entries.find(path);
    return it == state_->entries.end() || it->second.type != Entry::Type::Folder ? std::string() : it->second.sddl;
}

std::optional<std::string> InMemoryPayloadFiles::bytes(const Path& path) const {
    const std::lock_guard lock(state_->mutex);
    const auto it = state_->entries.find(path);
    if (it == state_->entries.end() || it->second.type != Entry::Type::File) return std::nullopt;
    return it->second.bytes;
}

// Looks the path up as given, so a link is reported as a link and its target plays no part.
EntryKind InMemoryPayloadFiles::entry_kind(const Path& path) {
    const std::lock_guard lock(state_->mutex);
    const auto it = state_->entries.find(path);
    if (it == state_->entries.end()) return EntryKind::Missing;
    switch (it->second.type) {
        case Entry::Type::File: return EntryKind::File;
        case Entry::Type::Folder: return EntryKind::Folder;
        case Entry::Type::Link: return EntryKind::Link;
    }
    return EntryKind::Missing;
}

std::expected<std::vector<Path>, OsError> InMemoryPayloadFiles::list_folder(const Path& folder) {
    const std::lock_guard lock(state_->mutex);
    // Children are matched against the resolved path, because entries are stored under their real
    // parent. Matching on `folder` as passed would find nothing when resolving changes it.
    const Path listed = state_->resolve(folder);
    if (!is_folder(*state_, listed)) return std::unexpected(error(kPathNotFound, "FindFirstFileExW"));
    std::vector<Path> names;
    for (const auto& [path, entry] : state_->entries) {
        if (path.parent_path() == listed) names.push_back(path.filename());
    }
    return names;
}

std::expected<void, OsError> InMemoryPayloadFiles::create_folder(const Path& folder, std::string_view sddl) {
    const std::lock_guard lock(state_->mutex);
    // The scripted failure comes before the checks and before any change, so a failed create
    // leaves no entry and no SDDL record.
    if (auto failure = injected(*state_, Step::CreateFolder, folder)) return std::unexpected(*failure);
    auto fresh = check_new_entry(*state_, folder, "CreateDirectoryW");
    if (!fresh) return fresh;
    state_->entries[folder] = Entry{Entry::Type::Folder, {}, {}, {}, {}, {}, 0, 0, std::string(sddl)};
    state_->folder_sddl[folder] = std::string(sddl);
    return {};
}

// Copies at most `limit + 1` bytes; the extra byte is how an oversized source is noticed. With
// limit 10, a 25-byte source gives `wanted` 11, stores 11 bytes and is refused, while a 10-byte
// source gives `wanted` 10 and succeeds.
std::expected<void, CopyError> InMemoryPayloadFiles::copy_limited(const Path& source, const Path& destination,
                                                                  std::uint64_t limit) {
    std::function<void(const Path&)> action;
    {
        const std::lock_guard lock(state_->mutex);
        // The action is copied out under the lock and run after it is released, so it can call
        // this object's own methods, which take the same mutex. All checks come afterwards and
        // therefore see whatever the action changed.
        action = state_->before_copy;
    }
    if (action) action(source);
    const std::lock_guard lock(state_->mutex);
    // Source problems win over a scripted copy failure, which in turn wins over a bad destination.
    auto from = copy_source(*state_, source);
    if (!from) return std::unexpected(std::move(from.error()));
    if (auto failure = injected(*state_, Step::CopyTo, destination)) return std::unexpected(CopyError{CopyError::Kind::Io, failure});
    if (auto fresh = check_new_entry(*state_, destination, "CreateFileW"); !fresh) {
        return std::unexpected(CopyError{CopyError::Kind::Io, std::move(fresh.error())});
    }
    // Copied by value, so the reads below don't depend on a pointer into the map that the next
    // statement inserts into.
    const Entry source_entry = **from;
    const std::uint64_t wanted = std::min<std::uint64_t>(source_entry.bytes.size(), limit + 1);
    Entry& made = state_->entries[destination] = Entry{Entry::Type::File, {}, {}, {}, {}, {}, 0, 0, {}};
    // The read failure counts only if its offset lies within the bytes to be read. A failure at 4
    // in a 10-byte source with limit 20 leaves 4 bytes and an error; a failure at 10 is never
    // reached.
    if (source_entry.read_failure && source_entry.read_failure->first < wanted) {
        made.bytes = source_entry.bytes.substr(0, source_entry.read_failure->first);
        return std::unexpected(CopyError{CopyError::Kind::Io, source_entry.read_failure->second, true});
    }
    made.bytes = source_entry.bytes.substr(0, wanted);
    // From here and from the read failure above, the destination stays behind with its partial
    // bytes. The errors returned earlier leave no new entry.
    if (wanted > limit) return std::unexpected(CopyError{CopyError::Kind::Refused, std::nullopt, true});
    return {};
}

// Creates the file or replaces an existing one. Links, folders and pinned files are turned down
// before anything is stored, so a failed write leaves the old content whole.
std::expected<void, OsError> InMemoryPayloadFiles::write_file_atomic(const Path& path, std::string_view content) {
    const std::lock_guard lock(state_->mutex);
    if (auto failure = injected(*state_, Step::Write, path)) return std::unexpected(*failure);
    if (!is_folder(*state_, path.parent_path())) return std::unexpected(error(kPathNotFound, "CreateFileW"));
    const auto it = state_->entries.find(path);
    if (it != state_->entries.end()) {
        if (it->second.type == Entry::Type::Link) {
            return std::unexpected(error(kStoppedOnSymlink, "GetFileInformationByHandle"));
        }
        if (it->second.type == Entry::Type::Folder) {
            return std::unexpected(error(kAccessDenied, "GetFileInformationByHandle"));
        }
        if (it->second.pins > 0) return std::unexpected(error(kSharingViolation, "MoveFileExW"));
    }
    // Assigns a whole new entry rather than just new bytes, so an open or read failure scripted on
    // the old file doesn't carry over.
    state_->entries[path] = Entry{Entry::Type::File, std::string(content), {}, {}, {}, {}, 0, 0, {}};
    return {};
}

// Moves an entry together with everything below it by rewriting their keys. All checks come first,
// so a failed rename changes nothing, and an existing target is never replaced.
std::expected<void, OsError> InMemoryPayloadFiles::rename(const Path& from, const Path& to) {
    const std::lock_guard lock(state_->mutex);
    if (auto failure = injected(*state_, Step::RenameFrom, from)) return std::unexpected(*failure);
    if (auto failure = injected(*state_, Step::RenameTo, to)) return std::unexpected(*failure);
    const auto it = state_->entries.find(from);
    if (it == state_->entries.end()) return std::unexpected(error(kFileNotFound, "MoveFileExW"));
    if (it->second.pins > 0) return std::unexpected(error(kSharingViolation, "MoveFileExW"));
    if (auto fresh = check_new_entry(*state_, to, "MoveFileExW"); !fresh) return fresh;
    // Entries are taken out first and put back after the loop, so the scan can't meet a key it has
    // just inserted.
    std::vector<std::pair<Path, Entry>> moved;
    for (auto entry = state_->entries.begin(); entry != state_->entries.end();) {
        if (entry->first != from && !is_below(entry->first, from)) { ++entry; continue; }
        // Renaming `a` to `b` turns `a/x/y` into `b` plus the relative part `x/y`. The entry
        // itself is handled apart because its relative path would be `.`, giving the key `b/.`
        // instead of `b`.
        moved.emplace_back(entry->first == from ? to : to / entry->first.lexically_relative(from),
                           std::move(entry->second));
        entry = state_->entries.erase(entry);
    }
    for (auto& [path, entry] : moved) state_->entries[path] = std::move(entry);
    return {};
}

// Takes out a single entry and never a tree: a folder must be empty first, and a link goes without
// touching its target.
std::expected<void, OsError> InMemoryPayloadFiles::remove(const Path& path) {
    const std::lock_guard lock(state_->mutex);
    if (auto failure = injected(*state_, Step::Remove, path)) return std::unexpected(*failure);
    const auto it = state_->entries.find(path);
    if (it == state_->entries.end()) return std::unexpected(error(kFileNotFound, "CreateFileW"));
    if (it->second.pins > 0) return std::unexpected(error(kSharingViolation, "CreateFileW"));
    if (it->second.type == Entry::Type::Folder && has_children(*state_, path)) {
        return std::unexpected(error(kDirNotEmpty, "SetFileInformationByHandle"));
    }
    state_->entries.erase(it);
    return {};
}

std::expected<std::unique_ptr<HeldFolder>, OsError> InMemoryPayloadFiles::hold_folder(const Path& folder) {
    const std::lock_guard lock(state_->mutex);
    const auto it = state_->entries.find(folder);
    if (it == state_->entries.end()) return std::unexpected(error(kFileNotFound, "CreateFileW"));
    if (it->second.type == Entry::Type::Link) return std::unexpected(error(kStoppedOnSymlink, "CreateFileW"));
    if (it->second.type != Entry::Type::Folder) return std::unexpected(error(kDirectoryName, "CreateFileW"));
    // A count rather than a flag, so several holds on one folder can overlap and it stays pinned
    // until the last is gone. It's raised under the same lock as the checks, leaving no gap for a
    // remove or rename.
    ++it->second.pins;
    return std::make_unique<MemoryHeldFolder>(state_, folder);
}

}  // namespace corvent::helper::testing
