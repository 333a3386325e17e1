// Copies within limits, link-safe removal of folders, and installation's copy
// of the core payload.
#include "corvent/helper/payload_copy.hpp"

#include <string>

#include "corvent/helper/payload_check.hpp"

namespace corvent::helper {
namespace {

// ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND on Windows, ENOENT elsewhere.
bool is_absent(const OsError& error) {
#ifdef _WIN32
    return error.code == 2 || error.code == 3;
#else
    return error.code == 2;
#endif
}

// Only an Io failure passes its system error on; for the other two kinds the name alone makes the
// message.
PayloadError copy_error(std::string name, CopyError error) {
    switch (error.kind) {
        case CopyError::Kind::Missing: return PayloadError::file_missing(std::move(name));
        case CopyError::Kind::Refused: return PayloadError::file_refused(std::move(name));
        case CopyError::Kind::Io: break;
    }
    return PayloadError::copy_failed(std::move(name), std::move(error.os));
}

// The manifest gets the same bound that verify_installed_payload sets when reading it, so a
// manifest too large to be verified is not copied either.
std::uint64_t copy_limit(std::string_view name) {
    return name == kManifestFile ? kManifestMaxBytes : kPayloadFileMaxBytes;
}

std::expected<void, PayloadError> copy_one(PayloadFiles& files, const std::filesystem::path& core_dir,
                                           const std::filesystem::path& data_dir, std::string_view name) {
    const std::filesystem::path file{std::string(name)};
    auto copied = copy_file_limited(files, core_dir / file, data_dir / file, copy_limit(name));
    if (copied) return {};
    // The flag is set only once the copy has made the destination, so what is removed is its own
    // partial file. A failure before that, such as a missing source, leaves nothing to clear.
    if (copied.error().destination_created) (void)files.remove(data_dir / file);
    return std::unexpected(copy_error(std::string(name), std::move(copied.error())));
}

}  // namespace

std::expected<void, CopyError> copy_file_limited(PayloadFiles& files, const std::filesystem::path& source,
                                                 const std::filesystem::path& destination, std::uint64_t limit) {
    // The destination is cleared first because the system's copy_limited creates it as a new file
    // and fails if the name is taken. The earlier file is therefore gone even if the copy then
    // fails, which is why stage copies to a ".new" name and not onto the target.
    if (files.entry_kind(destination) != EntryKind::Missing) {
        auto removed = files.remove(destination);
        // The entry may vanish between the look and the removal; that is the wanted state, so it
        // does not count as a failure.
        if (!removed && !is_absent(removed.error())) {
            return std::unexpected(CopyError{CopyError::Kind::Io, std::move(removed.error())});
        }
    }
    return files.copy_limited(source, destination, limit);
}

namespace {

// The entries of a folder, removed while the folder is held. A folder that
// cannot be held (it became a link, or went) is left to the removal of the
// path itself.
std::expected<void, OsError> remove_entries(PayloadFiles& files, const std::filesystem::path& folder) {
    auto held = files.hold_folder(folder);
    // Not an error here: remove_tree goes on to remove the path itself and reports it if that
    // fails.
    if (!held) return {};
    auto names = files.list_folder(folder);
    if (!names) return std::unexpected(std::move(names.error()));
    // Starts as success and keeps the earliest failure, while the loop still tries the remaining
    // entries.
    std::expected<void, OsError> first;
    for (const auto& name : *names) {
        auto removed = remove_tree(files, folder / name);
        if (!removed && first) first = std::move(removed);
    }
    return first;
}

}  // namespace

// Descends only into real folders. A link, even one to a folder, is removed as a single entry and
// its target's contents stay. A path that is already missing counts as success.
std::expected<void, OsError> remove_tree(PayloadFiles& files, const std::filesystem::path& path) {
    const EntryKind kind = files.entry_kind(path);
    if (kind == EntryKind::Missing) return {};
    std::expected<void, OsError> first;
    // The entries go first, since a folder that still holds something cannot be removed.
    if (kind == EntryKind::Folder) first = remove_entries(files, path);
    auto removed = files.remove(path);
    // A failure inside the folder is kept over the folder's own, which is usually just its result:
    // one undeletable file also leaves the folder not empty.
    if (!removed && first && !is_absent(removed.error())) first = std::move(removed);
    return first;
}

// Checking the source first means that a bad one leaves data_dir untouched. The closing check
// reads what was really written, so a copy that disagrees with its manifest is reported. If a file
// fails midway, those copied before it stay.
std::expected<PayloadDigests, PayloadError> copy_payload(PayloadFiles& files, const std::filesystem::path& core_dir,
                                                         const std::filesystem::path& data_dir) {
    auto source = verify_installed_payload(files, core_dir);
    if (!source) return std::unexpected(std::move(source.error()));
    for (const std::string_view name : kPayloadFiles) {
        if (auto copied = copy_one(files, core_dir, data_dir, name); !copied) return std::unexpected(copied.error());
    }
    // Goes last, once the files it describes are in place.
    if (auto copied = copy_one(files, core_dir, data_dir, kManifestFile); !copied) return std::unexpected(copied.error());
    return verify_installed_payload(files, data_dir);
}

}  // namespace corvent::helper
