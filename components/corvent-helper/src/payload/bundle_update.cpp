// The self-update: locate, stage, check, commit.
#include "corvent/helper/bundle_update.hpp"

#include <array>

#include "corvent/helper/file_commit.hpp"
#include "corvent/helper/payload_check.hpp"
#include "corvent/helper/payload_copy.hpp"
#include "corvent/helper/payload_manifest.hpp"
#include "corvent/helper/signed_bundle.hpp"

namespace corvent::helper {
namespace {

using Path = std::filesystem::path;
using UpdateKind = UpdateError::Kind;

Path child_path(const Path& folder, std::string_view name) { return folder / Path(std::string(name)); }

std::unexpected<UpdateError> update_failure(UpdateKind kind, std::string_view detail,
                                            std::optional<OsError> os = std::nullopt) {
    return std::unexpected(UpdateError{kind, std::string(detail), std::move(os)});
}

// One file to stage: the source folder it comes from, its name, which stays the same in staging,
// and the size limit handed to copy_limited.
struct Source {
    bool from_helper;  // else from the core folder
    std::string_view name;
    std::uint64_t limit;
};
// In the order they are copied into the staging folder.
constexpr std::array<Source, 7> kSources = {{
    {true, kSignedBundleFile, kSignedBundleMaxBytes},
    {true, kServiceImageFile, kServiceExecutableMaxBytes},
    {false, kManifestFile, kManifestMaxBytes},
    {false, kPayloadFiles[0], kPayloadFileMaxBytes},
    {false, kPayloadFiles[1], kPayloadFileMaxBytes},
    {false, kPayloadFiles[2], kPayloadFileMaxBytes},
    {false, kPayloadFiles[3], kPayloadFileMaxBytes},
}};

// Gathers the files of both source folders in one flat folder, the layout that check_staged reads.
// The first failure ends the loop; copies already made stay behind for apply_bundle_update to
// remove.
std::expected<void, UpdateError> stage_sources(PayloadFiles& files, const UpdateSources& sources, const Path& staging) {
    for (const Source& source : kSources) {
        const Path from = child_path(source.from_helper ? sources.helper_dir : sources.core_dir, source.name);
        auto copied = files.copy_limited(from, child_path(staging, source.name), source.limit);
        if (copied) continue;
        // An absent source and a refused one get their own kinds, so that only real I/O trouble is
        // later reported as an internal error.
        switch (copied.error().kind) {
            case CopyError::Kind::Missing:
                return update_failure(UpdateKind::Missing, source.name, std::move(copied.error().os));
            case CopyError::Kind::Refused: return update_failure(UpdateKind::Rejected, source.name);
            case CopyError::Kind::Io: return update_failure(UpdateKind::Io, source.name, std::move(copied.error().os));
        }
    }
    return {};
}

// A staged file that cannot be hashed is an Io failure; only a digest that was computed and
// differs is a Mismatch.
std::expected<void, UpdateError> check_digest(PayloadFiles& files, const Path& staging, std::string_view name,
                                              const std::string& expected) {
    auto digest = file_sha256(files, child_path(staging, name));
    if (!digest) return update_failure(UpdateKind::Io, name, std::move(digest.error()));
    if (*digest != expected) return update_failure(UpdateKind::Mismatch, name);
    return {};
}

// The staged bundle's descriptor, when it is newer than `installed` and
// vouches for the staged executable and payload.
std::expected<Descriptor, UpdateError> check_staged(PayloadFiles& files, const Path& staging, std::string_view brand,
                                                    std::span<const update::TrustedKey> trusted_keys,
                                                    std::uint64_t installed) {
    // Reads the staged copy and not the source, so the bytes checked are the ones commit will
    // install.
    auto descriptor = read_signed_bundle(files, staging, brand, trusted_keys);
    if (!descriptor) {
        // Failing to read the staged bundle is an I/O problem; any other error means that its
        // content was not accepted.
        const bool unreadable = descriptor.error().kind == PayloadError::Kind::BundleUnreadable;
        const auto kind = unreadable ? UpdateKind::Io : UpdateKind::Rejected;
        return update_failure(kind, descriptor.error().display(), descriptor.error().os);
    }
    // The serial must grow: with 7 installed, 7 and 6 are stale and 8 passes, so applying the same
    // bundle twice is refused.
    if (descriptor->serial <= installed) return update_failure(UpdateKind::Stale, kSignedBundleFile);
    if (auto ok = check_digest(files, staging, kServiceImageFile, descriptor->ferrydock_sha256); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = check_digest(files, staging, kManifestFile, descriptor->payload_manifest_sha256); !ok) {
        return std::unexpected(ok.error());
    }
    // Follows the manifest's digest check, because the payload is only compared with that
    // manifest; in itself this shows agreement between the two, not that the descriptor covers
    // them.
    if (auto payload = verify_installed_payload(files, staging); !payload) {
        return update_failure(UpdateKind::Mismatch, payload.error().display());
    }
    return std::move(*descriptor);
}

// Hands the staged files to commit_files under their final names in `data_dir`, then clears away
// old copies.
std::expected<void, UpdateError> commit(PayloadFiles& files, const Path& data_dir, const Path& staging) {
    std::vector<CommitItem> items;
    for (const std::string_view name : committed_files()) {
        items.push_back({child_path(staging, name), std::string(name)});
    }
    if (auto committed = commit_files(files, data_dir, items); !committed) {
        return update_failure(UpdateKind::Io, committed.error().display(), committed.error().os);
    }
    for (const std::string_view name : committed_files()) {
        // The service image's old copy is kept, as Windows does not delete an executable file
        // while a process runs from it. Failed removals are ignored, since the new files are
        // already committed.
        if (name != kServiceImageFile) (void)files.remove(data_dir / Path(std::string(name) + std::string(kOldSuffix)));
    }
    return {};
}

// Copies, checks and commits in that order, so a failure in the first two steps touches nothing
// but the staging folder. Its early returns all lead back to apply_bundle_update, which cleans up
// in one place. The result is the serial of the new bundle.
std::expected<std::uint64_t, UpdateError> update_through(PayloadFiles& files, const Path& data_dir,
                                                         const UpdateSources& sources, const Path& staging,
                                                         std::string_view brand,
                                                         std::span<const update::TrustedKey> trusted_keys,
                                                         std::uint64_t installed) {
    if (auto staged = stage_sources(files, sources, staging); !staged) return std::unexpected(staged.error());
    auto descriptor = check_staged(files, staging, brand, trusted_keys, installed);
    if (!descriptor) return std::unexpected(descriptor.error());
    if (auto committed = commit(files, data_dir, staging); !committed) return std::unexpected(committed.error());
    return descriptor->serial;
}

}  // namespace

// Joins the kind's phrase, the detail and, if there is one, the system error: a missing file gives
// "update source missing: ", its name, then ": " and the error's text.
std::string UpdateError::display() const {
    std::string text;
    switch (kind) {
        case UpdateKind::Missing: text = "update source missing: "; break;
        case UpdateKind::Rejected: text = "update refused: "; break;
        case UpdateKind::Stale: text = "update not newer than the installed bundle: "; break;
        case UpdateKind::Mismatch: text = "update does not match its descriptor: "; break;
        case UpdateKind::Io: text = "update failed: "; break;
    }
    text += detail;
    return os ? text + ": " + os->display() : text;
}

// Only Io counts as an internal error; a missing source is reported as a rejected update, like a
// stale or mismatched one.
ErrorCode update_error_code(const UpdateError& error) {
    return error.kind == UpdateKind::Io ? ErrorCode::Internal : ErrorCode::UpdateRejected;
}

// For "C:\App\client.exe" both folders lie under "C:\App\resources". Neither is checked for
// existence here; an absent file shows up in stage_sources. A bare "client.exe" has no folder to
// start from and fails.
std::expected<UpdateSources, UpdateError> update_source_dirs(const Path& client_exe) {
    if (!client_exe.has_parent_path()) return update_failure(UpdateKind::Missing, "client executable has no folder");
    const Path resources = client_exe.parent_path() / "resources";
    return UpdateSources{resources / "helper", resources / "mihomo"};
}

// A bundle that is absent, unreadable or not accepted gives no serial, without telling these cases
// apart.
std::optional<std::uint64_t> installed_bundle_serial(PayloadFiles& files, const Path& data_dir, std::string_view brand,
                                                     std::span<const update::TrustedKey> trusted_keys) {
    auto descriptor = read_signed_bundle(files, data_dir, brand, trusted_keys);
    if (!descriptor) return std::nullopt;
    return descriptor->serial;
}

std::expected<std::uint64_t, UpdateError> apply_bundle_update(PayloadFiles& files, const Path& data_dir,
                                                              const Path& client_exe, std::string_view brand,
                                                              std::span<const update::TrustedKey> trusted_keys) {
    auto sources = update_source_dirs(client_exe);
    if (!sources) return std::unexpected(sources.error());
    // Without an installed serial the comparison starts at 0, so a bundle needs serial 1 or higher
    // to count as newer.
    const std::uint64_t installed = installed_bundle_serial(files, data_dir, brand, trusted_keys).value_or(0);
    const Path staging = child_path(data_dir, kStagingFolder);
    (void)remove_tree(files, staging);
    // The removal above clears what an interrupted run may have left, so that old files do not mix
    // with the ones staged now.
    if (auto made = files.create_folder(staging, kPrivateFolderSddl); !made) {
        return update_failure(UpdateKind::Io, kStagingFolder, std::move(made.error()));
    }
    // Kept in a variable so that the staging folder is removed after success and failure alike
    // before the result is returned.
    auto serial = update_through(files, data_dir, *sources, staging, brand, trusted_keys, installed);
    (void)remove_tree(files, staging);
    return serial;
}

}  // namespace corvent::helper
