/*
 * Files, folders and links live in one map from path to entry, guarded by a mutex and shared with
 * the open files and writer holds, which therefore stay valid after the object that made them is
 * gone. Opening a pinned file raises a counter on its entry and destroying the file lowers it;
 * writer holds work the same way with their own counter. The two counters refuse each other, which
 * is how sharing violations arise. Scripted failures are stored on the entries and consulted when
 * a file is opened or read.
 */
#include "corvent/helper/testing/in_memory_payload_files.hpp"

#include <algorithm>
#include <cstring>

namespace corvent::helper::testing {
namespace {

using Entry = InMemoryPayloadFiles::Entry;
using State = InMemoryPayloadFiles::State;
using Path = std::filesystem::path;

OsError error(std::uint32_t code, const char* call) { return os_error_from_code(code, call); }

// Bytes and read failure are copied at the open, so later changes to the entry do not reach a file
// already open. The constructor does not count the pin: open has done so under the lock, and the
// destructor gives it back.
class MemoryFile final : public PayloadFile {
public:
    MemoryFile(std::shared_ptr<State> state, Path path, const Entry& entry, bool pinned)
        : state_(std::move(state)), path_(std::move(path)), bytes_(entry.bytes), failure_(entry.read_failure),
          pinned_(pinned) {}
    ~MemoryFile() override {
        if (!pinned_) return;
        const std::lock_guard lock(state_->mutex);
        // Looked up again by path, because the entry may have been removed while the file was
        // open.
        const auto it = state_->entries.find(path_);
        if (it != state_->entries.end()) --it->second.pins;
    }

    std::expected<std::size_t, OsError> read(std::span<std::uint8_t> buffer) override {
        // With a failure after 4 bytes, a 10-byte file and an 8-byte buffer, the first read
        // returns 4 bytes and the next one fails. Without a failure, a read at the end returns 0.
        if (failure_ && position_ >= failure_->first) return std::unexpected(failure_->second);
        std::size_t count = std::min(buffer.size(), bytes_.size() - position_);
        // The subtraction cannot wrap, because the check above has returned unless the position is
        // still below the failure point.
        if (failure_) count = std::min<std::size_t>(count, failure_->first - position_);
        std::memcpy(buffer.data(), bytes_.data() + position_, count);
        position_ += count;
        return count;
    }

private:
    std::shared_ptr<State> state_;
    Path path_;
    std::string bytes_;
    std::optional<std::pair<std::uint64_t, OsError>> failure_;
    bool pinned_;
    std::size_t position_ = 0;
};

// Another program's open for writing, closed when the object goes away.
struct WriterHold {
    std::shared_ptr<State> state;
    Path target;
    WriterHold(std::shared_ptr<State> s, Path t) : state(std::move(s)), target(std::move(t)) {}
    // Not copyable, since each destruction lowers the writer count by one and a copy would lower
    // it twice for a single hold.
    WriterHold(const WriterHold&) = delete;
    WriterHold& operator=(const WriterHold&) = delete;
    ~WriterHold() {
        const std::lock_guard lock(state->mutex);
        const auto it = state->entries.find(target);
        if (it != state->entries.end()) --it->second.writers;
    }
};

// A step of another program on a file: refused while it is pinned.
std::expected<Entry*, OsError> unpinned(State& state, const Path& path, const char* call) {
    const auto it = state.entries.find(path);
    if (it == state.entries.end()) return std::unexpected(error(InMemoryPayloadFiles::kFileNotFound, call));
    if (it->second.pins > 0) return std::unexpected(error(InMemoryPayloadFiles::kSharingViolation, call));
    return &it->second;
}

}  // namespace

std::filesystem::path InMemoryPayloadFiles::State::resolve(std::filesystem::path path) const {
    // The limit also ends loops: with a pointing to b and b to a, eight hops lead back to a, which
    // is still a link. Callers take a link as the result to mean that nothing was found. This does
    // not lock, so the caller must hold the mutex.
    for (int hop = 0; hop < 8; ++hop) {
        const auto it = entries.find(path);
        if (it == entries.end() || it->second.type != Entry::Type::Link) return path;
        path = it->second.target;
    }
    return path;
}

InMemoryPayloadFiles::InMemoryPayloadFiles() : state_(std::make_shared<State>()) {}

void InMemoryPayloadFiles::put_file(const Path& path, std::string bytes) {
    const std::lock_guard lock(state_->mutex);
    // The whole entry is replaced, including scripted failures and the pin and writer counts, so
    // failures have to be set after the file is put.
    state_->entries[path] = Entry{Entry::Type::File, std::move(bytes), {}, {}, {}, {}, 0, 0, {}};
}

void InMemoryPayloadFiles::put_folder(const Path& path) {
    const std::lock_guard lock(state_->mutex);
    state_->entries[path] = Entry{Entry::Type::Folder, {}, {}, {}, {}, {}, 0, 0, {}};
}

void InMemoryPayloadFiles::put_link(const Path& link, const Path& target) {
    const std::lock_guard lock(state_->mutex);
    state_->entries[link] = Entry{Entry::Type::Link, {}, target, {}, {}, {}, 0, 0, {}};
}

std::expected<void, OsError> InMemoryPayloadFiles::write(const Path& path, std::string bytes) {
    const std::lock_guard lock(state_->mutex);
    const auto it = state_->entries.find(path);
    if (it == state_->entries.end()) {
        // A new file appears without any check that its parent folder exists.
        state_->entries[path] = Entry{Entry::Type::File, std::move(bytes), {}, {}, {}, {}, 0, 0, {}};
        return {};
    }
    if (it->second.type == Entry::Type::Folder) return std::unexpected(error(kAccessDenied, "CreateFileW"));
    if (it->second.pins > 0) return std::unexpected(error(kSharingViolation, "CreateFileW"));
    // Only the bytes change here, so failures scripted for the path stay in force.
    it->second.bytes = std::move(bytes);
    return {};
}

std::shared_ptr<void> InMemoryPayloadFiles::hold_for_writing(const Path& path) {
    const std::lock_guard lock(state_->mutex);
    // The hold is counted on the file a link leads to, which is the entry a pinned open of that
    // file checks.
    const Path target = state_->resolve(path);
    auto entry = unpinned(*state_, target, "CreateFileW");
    // A folder gives null too, not just a pinned or missing file.
    if (!entry || (*entry)->type != Entry::Type::File) return nullptr;
    ++(*entry)->writers;
    return std::make_shared<WriterHold>(state_, target);
}

void InMemoryPayloadFiles::fail_opens(const Path& path, OsError error) {
    const std::lock_guard lock(state_->mutex);
    // Indexing creates an entry when the path has none, and a default entry is an empty file, so
    // the path then exists for the other calls.
    state_->entries[path].open_error = std::move(error);
}

void InMemoryPayloadFiles::fail_plain_opens(const Path& path, OsError error) {
    const std::lock_guard lock(state_->mutex);
    state_->entries[path].plain_open_error = std::move(error);
}

void InMemoryPayloadFiles::fail_reads(const Path& path, std::uint64_t after_bytes, OsError error) {
    const std::lock_guard lock(state_->mutex);
    state_->entries[path].read_failure = std::pair(after_bytes, std::move(error));
}

int InMemoryPayloadFiles::pins(const Path& path) const {
    const std::lock_guard lock(state_->mutex);
    const auto it = state_->entries.find(path);
    // Counts belong to the entry at this exact path; a link is not followed and shows its own
    // count.
    return it == state_->entries.end() ? 0 : it->second.pins;
}

PathKind InMemoryPayloadFiles::kind(const Path& path) {
    const std::lock_guard lock(state_->mutex);
    const auto it = state_->entries.find(state_->resolve(path));
    // A link left after resolving means the chain was longer than the limit, and it is reported as
    // missing, like a link whose target does not exist.
    if (it == state_->entries.end() || it->second.type == Entry::Type::Link) return PathKind::Missing;
    return it->second.type == Entry::Type::Folder ? PathKind::Folder : PathKind::File;
}

std::expected<std::unique_ptr<PayloadFile>, OsError> InMemoryPayloadFiles::open_read(const Path& path) {
    return open(path, false);
}

std::expected<std::unique_ptr<PayloadFile>, OsError> InMemoryPayloadFiles::open_pinned(const Path& path) {
    return open(path, true);
}

std::expected<std::unique_ptr<PayloadFile>, OsError> InMemoryPayloadFiles::open(const Path& path, bool pinned) {
    const std::lock_guard lock(state_->mutex);
    const auto named = state_->entries.find(path);
    // Open failures are looked up under the path as given, so one set on a file does not affect
    // opening it through a link. A read failure, by contrast, is taken from the resolved entry.
    if (named != state_->entries.end() && named->second.open_error) return std::unexpected(*named->second.open_error);
    if (!pinned && named != state_->entries.end() && named->second.plain_open_error) {
        return std::unexpected(*named->second.plain_open_error);
    }
    // A pinned open refuses a link at the path itself, while a plain open follows it.
    if (pinned && named != state_->entries.end() && named->second.type == Entry::Type::Link) {
        return std::unexpected(error(kStoppedOnSymlink, "CreateFileW"));
    }
    const Path target = state_->resolve(path);
    const auto it = state_->entries.find(target);
    if (it == state_->entries.end() || it->second.type == Entry::Type::Link) {
        return std::unexpected(error(kFileNotFound, "CreateFileW"));
    }
    Entry& entry = it->second;
    if (entry.type == Entry::Type::Folder) return std::unexpected(error(kAccessDenied, "CreateFileW"));
    // Only pinned opens mind a writer; plain ones succeed beside it.
    if (pinned && entry.writers > 0) return std::unexpected(error(kSharingViolation, "CreateFileW"));
    // Raised under the same lock as the checks, so no writer can slip in between. The destructor
    // of the returned file lowers it.
    if (pinned) ++entry.pins;
    return std::make_unique<MemoryFile>(state_, target, entry, pinned);
}

}  // namespace corvent::helper::testing
