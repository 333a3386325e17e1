/*
 * Keeps one journal in memory beside the exact bytes last read from or written to its file. Before
 * an overwrite or a delete the file is read again and compared with those bytes, and a difference
 * stops the step. Once load meets a file it cannot dismiss as missing, it sets needs_recovery_,
 * which a successful remove clears.
 */
#include "corvent/tun/journal_store.hpp"

#include <atomic>

namespace corvent::tun {
namespace {

std::unexpected<JournalFileError> fail(std::string_view text) { return std::unexpected(JournalFileError{std::string(text)}); }
std::unexpected<JournalFileError> fail(const OsError& error) { return std::unexpected(JournalFileError{error.with_code()}); }

}  // namespace

std::uint64_t next_counter_value() {
    static std::atomic<std::uint64_t> counter{0};
    // Only uniqueness matters, not ordering with other memory, so relaxed is enough.
    return counter.fetch_add(1, std::memory_order_relaxed);
}

JournalStore::JournalStore(std::filesystem::path journal_path, JournalFiles& files, std::uint32_t process_id)
    : path_(std::move(journal_path)), files_(files), process_id_(process_id) {}

std::filesystem::path JournalStore::temporary_path(std::uint64_t n) const {
    std::filesystem::path temporary = path_;
    // For process id 42 and n 0, tun-journal.json gives tun-journal.42.0.tmp in the same folder,
    // so the later replace stays on one volume.
    temporary.replace_extension(std::to_string(process_id_) + "." + std::to_string(n) + ".tmp");
    return temporary;
}

std::expected<bool, JournalFileError> JournalStore::load() {
    auto bytes = files_.read(path_);
    if (!bytes) {
        if (bytes.error().not_found) return false;
        needs_recovery_ = true;
        return fail(bytes.error().error);
    }
    // From here a file exists that only a successful delete clears.
    needs_recovery_ = true;
    auto loaded = decode_journal(*bytes);
    if (!loaded) {
        return fail(loaded.error() == JournalDecodeError::Corrupt ? kJournalCorruptText : kJournalInvalidText);
    }
    // Must run before journal_ is replaced, since it compares the old session id. Once set, the
    // flag is not cleared by a later load.
    journal_foreign_ = journal_foreign_ || !journal_ || journal_->session_id != loaded->session_id;
    journal_ = std::move(*loaded);
    journal_bytes_ = std::move(*bytes);
    return true;
}

bool JournalStore::file_matches_known_bytes() const {
    auto current = files_.read(path_);
    if (current) return journal_bytes_ && *current == *journal_bytes_;
    // Only a file that is not there matches "no bytes known": one that exists
    // but cannot be read may be another process's journal.
    return !journal_bytes_ && current.error().not_found;
}

std::expected<void, JournalFileError> JournalStore::write(WriteMode mode) {
    if (!journal_) return fail(std::string_view("no TUN journal is held"));
    std::string bytes = journal_->serialize();

    if (mode == WriteMode::CreateNew) {
        // Fails when a file is already there, so an existing journal is not overwritten.
        if (auto created = files_.create_new(path_, bytes); !created) return fail(created.error().error);
    } else {
        if (!file_matches_known_bytes()) return fail(kJournalChangedText);
        const std::filesystem::path temporary = temporary_path(next_counter_value());
        if (auto created = files_.create_new(temporary, bytes); !created) {
            // A half-written temporary of ours is never read; take it away.
            if (created.error().file_created) (void)files_.remove(temporary);
            return fail(created.error().error);
        }
        if (auto moved = files_.replace(temporary, path_); !moved) {
            (void)files_.remove(temporary);
            return fail(moved.error());
        }
    }
    // Updated only after the file holds them, so a failed write leaves the old bytes to compare
    // with.
    journal_bytes_ = std::move(bytes);
    return {};
}

std::expected<void, JournalFileError> JournalStore::remove() {
    if (!file_matches_known_bytes()) return fail(kJournalUnconfirmedText);
    if (auto removed = files_.remove(path_); !removed) return fail(removed.error());
    // Memory is cleared only after the file is gone; a failed delete leaves the held journal and
    // the flags as they were.
    journal_.reset();
    journal_bytes_.reset();
    needs_recovery_ = false;
    journal_foreign_ = false;
    return {};
}

}  // namespace corvent::tun
