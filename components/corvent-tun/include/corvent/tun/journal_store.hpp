#pragma once
// The journal file of one TUN session and what the session knows about it.
// The file is created once with create-new semantics and afterwards only
// replaced or deleted while it still holds exactly the bytes this session
// last wrote or read, so a journal another process created or changed is
// never overwritten or deleted.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/tun/journal_files.hpp"
#include "corvent/tun/tun_journal.hpp"

namespace corvent::tun {

inline constexpr std::string_view kJournalCorruptText = "TUN 恢复记录损坏或为旧版本，未清除";
inline constexpr std::string_view kJournalInvalidText = "TUN 恢复记录版本或接口身份无效";
inline constexpr std::string_view kJournalChangedText = "TUN 恢复记录已由外部改变，未覆盖";
inline constexpr std::string_view kJournalUnconfirmedText = "TUN 恢复记录无法确认，未删除";

// Every journal file failure leaves a journal that may need recovery.
struct JournalFileError {
    std::string message;
    bool operator==(const JournalFileError&) const = default;
};

enum class WriteMode { CreateNew, Replace };

// One process-wide sequence (starting at 0) that numbers session ids and
// temporary files, so no two uses in a process share a value.
std::uint64_t next_counter_value();

class JournalStore {
public:
    JournalStore(std::filesystem::path journal_path, JournalFiles& files, std::uint32_t process_id);

    // Reads the file into the journal in memory. false when there is no file.
    std::expected<bool, JournalFileError> load();
    // Writes the journal in memory: create-new for a session's first write,
    // replace through "<stem>.<pid>.<n>.tmp" afterwards.
    std::expected<void, JournalFileError> write(WriteMode mode);
    // Removes the file and forgets the journal.
    std::expected<void, JournalFileError> remove();

    // Anything (file or folder) at the journal path.
    bool file_present() const { return files_.exists(path_); }

    const std::filesystem::path& path() const { return path_; }
    std::optional<TunJournal>& journal() { return journal_; }
    const std::optional<TunJournal>& journal() const { return journal_; }
    const std::optional<std::string>& journal_bytes() const { return journal_bytes_; }
    bool needs_recovery() const { return needs_recovery_; }
    void mark_needs_recovery() { needs_recovery_ = true; }
    bool journal_foreign() const { return journal_foreign_; }

    // The temporary name a replace would use with counter value `n`.
    std::filesystem::path temporary_path(std::uint64_t n) const;

private:
    // Whether the file on disk is what this session last wrote or read.
    bool file_matches_known_bytes() const;

    std::filesystem::path path_;
    JournalFiles& files_;
    std::uint32_t process_id_;
    std::optional<TunJournal> journal_;
    std::optional<std::string> journal_bytes_;
    bool needs_recovery_ = false;
    bool journal_foreign_ = false;
};

}  // namespace corvent::tun
