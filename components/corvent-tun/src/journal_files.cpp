/*
 * Carries out the journal's file operations on the real file system, handing creation and
 * replacement to the shared file helpers and the missing-file check, existence test and removal to
 * per-system functions. The class holds no state, so one shared instance serves every caller.
 */
#include "corvent/tun/journal_files.hpp"

#include "corvent/base/durable_file.hpp"
#include "corvent/base/file_io.hpp"
#include "journal_files_platform.hpp"

namespace corvent::tun {
namespace {

class SystemJournalFiles final : public JournalFiles {
public:
    std::expected<std::string, FileReadError> read(const std::filesystem::path& path) override {
        auto content = files::read_file(path, kMaxJournalFileBytes);
        if (!content) {
            // The first field tells a missing file from one that exists but cannot be read;
            // JournalStore treats only the former as "no journal".
            return std::unexpected(FileReadError{platform::is_missing_file_error(content.error()), content.error()});
        }
        return std::move(*content);
    }

    bool exists(const std::filesystem::path& path) override { return platform::path_exists(path); }

    std::expected<void, CreateFileError> create_new(const std::filesystem::path& path, std::string_view bytes) override {
        return files::write_new_file(path, bytes);
    }

    std::expected<void, OsError> replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return files::atomic_replace(from, to);
    }

    std::expected<void, OsError> remove(const std::filesystem::path& path) override { return platform::remove_file(path); }
};

}  // namespace

JournalFiles& system_journal_files() {
    static SystemJournalFiles files;
    return files;
}

}  // namespace corvent::tun
