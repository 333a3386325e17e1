#pragma once
// Payload files in memory: files, folders and links that "another program"
// writes, removes and renames, refused the way Windows refuses them while a
// file is pinned; opens and reads can be made to fail. Checked against the
// machine's files by the same contract test under Wine.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "corvent/helper/payload_files.hpp"

namespace corvent::helper::testing {

class InMemoryPayloadFiles final : public PayloadFiles {
public:
    // The codes the doubles answer with, as Windows numbers them.
    static constexpr std::uint32_t kFileNotFound = 2;
    static constexpr std::uint32_t kAccessDenied = 5;
    static constexpr std::uint32_t kSharingViolation = 32;
    static constexpr std::uint32_t kStoppedOnSymlink = 681;

    InMemoryPayloadFiles();

    // Set-up, unchecked: puts a file, folder or link at a path (replacing what is there).
    void put_file(const std::filesystem::path& path, std::string bytes);
    void put_folder(const std::filesystem::path& path);
    void put_link(const std::filesystem::path& link, const std::filesystem::path& target);

    // Another program's steps: each is refused while the file is pinned (or,
    // for a path given to `hold_for_writing`, while that hold lasts for a pin).
    std::expected<void, OsError> write(const std::filesystem::path& path, std::string bytes);
    std::expected<void, OsError> remove(const std::filesystem::path& path);
    std::expected<void, OsError> rename(const std::filesystem::path& from, const std::filesystem::path& to);
    // Holds the file open for writing until the returned object goes away;
    // null when it is pinned or missing.
    std::shared_ptr<void> hold_for_writing(const std::filesystem::path& path);

    // Opens of `path` fail with `error`.
    void fail_opens(const std::filesystem::path& path, OsError error);
    // Plain opens (`open_read`) of `path` fail with `error`; pinned ones do not.
    void fail_plain_opens(const std::filesystem::path& path, OsError error);
    // Reads of `path` fail with `error` once `after_bytes` bytes were read.
    void fail_reads(const std::filesystem::path& path, std::uint64_t after_bytes, OsError error);

    // How many pinned opens of `path` are alive.
    int pins(const std::filesystem::path& path) const;

    PathKind kind(const std::filesystem::path& path) override;
    std::expected<std::unique_ptr<PayloadFile>, OsError> open_read(const std::filesystem::path& path) override;
    std::expected<std::unique_ptr<PayloadFile>, OsError> open_pinned(const std::filesystem::path& path) override;

    struct Entry {
        enum class Type { File, Folder, Link } type = Type::File;
        std::string bytes;
        std::filesystem::path target;
        std::optional<OsError> open_error;
        std::optional<OsError> plain_open_error;
        std::optional<std::pair<std::uint64_t, OsError>> read_failure;
        int pins = 0;
        int writers = 0;
    };
    struct State {
        mutable std::mutex mutex;
        std::map<std::filesystem::path, Entry> entries;
    };

private:
    std::expected<std::unique_ptr<PayloadFile>, OsError> open(const std::filesystem::path& path, bool pinned);

    std::shared_ptr<State> state_;
};

}  // namespace corvent::helper::testing
