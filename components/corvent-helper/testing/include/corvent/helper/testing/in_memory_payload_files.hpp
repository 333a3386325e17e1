#pragma once
// Payload files in memory: files, folders and links that "another program"
// writes, removes and renames, refused the way Windows refuses them while a
// file is pinned or a folder held; opens, reads and each writing step can be
// made to fail, and another program can act just before each copy.
// Checked against the machine's files by the same contract test under Wine;
// links stand for symbolic links and junctions, which Wine cannot make
// usable, so link handling is checked here only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvent/helper/payload_files.hpp"

namespace corvent::helper::testing {

class InMemoryPayloadFiles final : public PayloadFiles {
public:
    // The codes the doubles answer with, as Windows numbers them.
    static constexpr std::uint32_t kFileNotFound = 2;
    static constexpr std::uint32_t kPathNotFound = 3;
    static constexpr std::uint32_t kAlreadyExists = 183;
    static constexpr std::uint32_t kDirNotEmpty = 145;
    static constexpr std::uint32_t kAccessDenied = 5;
    static constexpr std::uint32_t kSharingViolation = 32;
    static constexpr std::uint32_t kStoppedOnSymlink = 681;
    static constexpr std::uint32_t kDirectoryName = 267;  // ERROR_DIRECTORY: not a folder

    InMemoryPayloadFiles();

    // Set-up, unchecked: puts a file, folder or link at a path (replacing what is there).
    void put_file(const std::filesystem::path& path, std::string bytes);
    void put_folder(const std::filesystem::path& path);
    void put_link(const std::filesystem::path& link, const std::filesystem::path& target);

    // Another program's steps: each is refused while the file is pinned (or,
    // for a path given to `hold_for_writing`, while that hold lasts for a pin).
    // (`remove` and `rename` are also the seam's own steps, below.)
    std::expected<void, OsError> write(const std::filesystem::path& path, std::string bytes);
    // Holds the file open for writing until the returned object goes away;
    // null when it is pinned or missing.
    std::shared_ptr<void> hold_for_writing(const std::filesystem::path& path);

    // Opens of `path` fail with `error`.
    void fail_opens(const std::filesystem::path& path, OsError error);
    // Plain opens (`open_read`) of `path` fail with `error`; pinned ones do not.
    void fail_plain_opens(const std::filesystem::path& path, OsError error);
    // Reads of `path` fail with `error` once `after_bytes` bytes were read.
    void fail_reads(const std::filesystem::path& path, std::uint64_t after_bytes, OsError error);

    // The seam's writing steps that can be made to fail.
    enum class Step {
        CopyTo,        // `copy_limited` into this destination
        RenameFrom,    // `rename` of this path
        RenameTo,      // `rename` onto this path
        Remove,        // `remove` of this path
        CreateFolder,  // `create_folder` of this path
        Write,         // `write_file_atomic` of this path
    };
    // `step` on `path` fails with `error` (a CopyTo failure is Io, nothing created).
    void fail_step(Step step, const std::filesystem::path& path, OsError error);
    // Runs at the start of every `copy_limited`, with its source: another
    // program acting between the checks and the copy. It may use the set-up
    // and the other program's steps.
    void before_copy(std::function<void(const std::filesystem::path&)> action);

    // Everything at and below `folder`: each file's bytes, "<folder>" for a
    // folder, "-> target" for a link; for comparing a folder before and after.
    std::map<std::filesystem::path, std::string> snapshot(const std::filesystem::path& folder) const;
    // The SDDL text `create_folder` was last given for `folder`, empty when
    // none; kept when the folder is gone since.
    std::string folder_sddl(const std::filesystem::path& folder) const;
    // The SDDL text of the folder at `path` now, which moves with a rename;
    // empty for anything else or a folder the set-up put there.
    std::string sddl_of(const std::filesystem::path& path) const;
    // The bytes of the file at `path` itself; nullopt for anything else.
    std::optional<std::string> bytes(const std::filesystem::path& path) const;

    // How many pinned opens of `path` are alive.
    int pins(const std::filesystem::path& path) const;

    PathKind kind(const std::filesystem::path& path) override;
    std::expected<std::unique_ptr<PayloadFile>, OsError> open_read(const std::filesystem::path& path) override;
    std::expected<std::unique_ptr<PayloadFile>, OsError> open_pinned(const std::filesystem::path& path) override;
    EntryKind entry_kind(const std::filesystem::path& path) override;
    std::expected<std::vector<std::filesystem::path>, OsError> list_folder(const std::filesystem::path& folder) override;
    std::expected<void, OsError> create_folder(const std::filesystem::path& folder, std::string_view sddl) override;
    std::expected<void, CopyError> copy_limited(const std::filesystem::path& source,
                                                const std::filesystem::path& destination,
                                                std::uint64_t limit) override;
    std::expected<void, OsError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) override;
    std::expected<void, OsError> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
    std::expected<void, OsError> remove(const std::filesystem::path& path) override;
    std::expected<std::unique_ptr<HeldFolder>, OsError> hold_folder(const std::filesystem::path& folder) override;

    struct Entry {
        enum class Type { File, Folder, Link } type = Type::File;
        std::string bytes;
        std::filesystem::path target;
        std::optional<OsError> open_error;
        std::optional<OsError> plain_open_error;
        std::optional<std::pair<std::uint64_t, OsError>> read_failure;
        int pins = 0;     // pinned opens of a file, holds of a folder
        int writers = 0;
        std::string sddl;  // folders made by `create_folder`
    };
    struct State {
        mutable std::mutex mutex;
        std::map<std::filesystem::path, Entry> entries;
        std::map<std::pair<Step, std::filesystem::path>, OsError> step_failures;
        std::map<std::filesystem::path, std::string> folder_sddl;
        std::function<void(const std::filesystem::path&)> before_copy;

        // Where a chain of links ends, as the machine follows a link (the
        // path itself for a file or folder); at most 8 links are followed.
        std::filesystem::path resolve(std::filesystem::path path) const;
    };

private:
    std::expected<std::unique_ptr<PayloadFile>, OsError> open(const std::filesystem::path& path, bool pinned);

    std::shared_ptr<State> state_;
};

}  // namespace corvent::helper::testing
