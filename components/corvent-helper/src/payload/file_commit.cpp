// The two-phase replacement of the service's files and its start-up repair.
#include "corvent/helper/file_commit.hpp"

#include <array>

#include "corvent/helper/payload_check.hpp"
#include "corvent/helper/payload_copy.hpp"
#include "corvent/helper/payload_manifest.hpp"
#include "corvent/helper/signed_bundle.hpp"

namespace corvent::helper {
namespace {

using Path = std::filesystem::path;

// The wider of the two lists: the start-up repair clears a leftover ".new" for these seven names,
// but considers an ".old" only for the five names of the list below.
constexpr std::array<std::string_view, 7> kCommitted = {kPayloadFiles[0], kPayloadFiles[1], kPayloadFiles[2],
                                                        kPayloadFiles[3], kManifestFile,    kServiceImageFile,
                                                        kSignedBundleFile};
// The payload and its manifest: what the start-up repair may put back.
constexpr std::array<std::string_view, 5> kRestorable = {kPayloadFiles[0], kPayloadFiles[1], kPayloadFiles[2],
                                                         kPayloadFiles[3], kManifestFile};

// The suffix follows the whole name, extension included, so the new, live and earlier versions lie
// in one folder and a swap is only a rename inside it.
Path named(const Path& folder, std::string_view name, std::string_view suffix = {}) {
    return folder / Path(std::string(name) + std::string(suffix));
}

// Goes by entry_kind, which looks at the entry itself, so a link counts as present even when its
// target is gone.
bool exists(PayloadFiles& files, const Path& path) { return files.entry_kind(path) != EntryKind::Missing; }

// Best effort: a name without a ".new" merely gives an error that is dropped, and what stays
// behind is tried again by the start-up repair if the name is in kCommitted.
void remove_new_files(PayloadFiles& files, const Path& data_dir, std::span<const CommitItem> items) {
    for (const CommitItem& item : items) (void)files.remove(named(data_dir, item.name, kNewSuffix));
}

// Phase one: every staged file beside its target as ".new".
std::expected<void, PayloadError> stage(PayloadFiles& files, const Path& data_dir, std::span<const CommitItem> items) {
    // No target is touched in this loop, so a failed copy, for example on a full disk, leaves the
    // installed files as they were.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Path fresh = named(data_dir, items[i].name, kNewSuffix);
        auto copied = copy_file_limited(files, items[i].staged, fresh, kPayloadFileMaxBytes);
        if (copied) continue;
        if (copied.error().destination_created) (void)files.remove(fresh);
        // The failing item was dealt with on its own just above; with i = 2 this clears items 0
        // and 1.
        remove_new_files(files, data_dir, items.first(i));
        // A refused copy carries no system error, so code 0 takes its place, as commit_failed is
        // given one in either case.
        const auto os = copied.error().os.value_or(os_error_from_code(0, "copy"));
        return std::unexpected(PayloadError::commit_failed(items[i].name, os));
    }
    return {};
}

// Swaps one item in; answers whether an earlier version went to ".old".
std::expected<bool, OsError> swap_in(PayloadFiles& files, const Path& data_dir, std::string_view name) {
    const Path target = named(data_dir, name), fresh = named(data_dir, name, kNewSuffix);
    // Any ".old" from an earlier commit is removed before the swap, because the system rename does
    // not replace an existing file and moving the target aside would fail.
    const Path old = named(data_dir, name, kOldSuffix);
    (void)files.remove(old);
    // Nothing to move aside: the new file takes the free name, and false tells roll_back that this
    // item has no earlier version.
    if (!exists(files, target)) {
        auto moved = files.rename(fresh, target);
        if (!moved) return std::unexpected(std::move(moved.error()));
        return false;
    }
    // If this rename fails the target is still under its own name, so there is nothing to undo.
    if (auto aside = files.rename(target, old); !aside) return std::unexpected(std::move(aside.error()));
    // Between the two renames the name has no file. A failure here must put the ".old" back at
    // once, as roll_back is only given the items before this one.
    if (auto moved = files.rename(fresh, target); !moved) {
        (void)files.rename(old, target);
        return std::unexpected(std::move(moved.error()));
    }
    return true;
}

// Gives the swapped items their earlier versions back, last first.
void roll_back(PayloadFiles& files, const Path& data_dir, std::span<const CommitItem> swapped,
               const std::vector<bool>& had_old) {
    // The test comes before the decrement: three items are visited as 2, 1, 0, and an empty span
    // is not entered at all.
    for (std::size_t i = swapped.size(); i-- > 0;) {
        const Path old = named(data_dir, swapped[i].name, kOldSuffix);
        if (!had_old[i] || !exists(files, old)) continue;
        const Path target = named(data_dir, swapped[i].name);
        (void)files.remove(target);
        (void)files.rename(old, target);
    }
}

}  // namespace

// On success the ".old" files stay in the folder. They are cleared by the next swap of the same
// name or, for the restorable names, judged by the start-up repair.
std::expected<void, PayloadError> commit_files(PayloadFiles& files, const Path& data_dir,
                                               std::span<const CommitItem> items) {
    if (auto staged = stage(files, data_dir, items); !staged) return staged;
    std::vector<bool> had_old;
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto swapped = swap_in(files, data_dir, items[i].name);
        if (swapped) {
            // One entry for each finished swap, in item order, so had_old[i] in roll_back belongs
            // to swapped[i].
            had_old.push_back(*swapped);
            continue;
        }
        roll_back(files, data_dir, items.first(i), had_old);
        // Earlier items have no ".new" left, since it was renamed into place; the failed item and
        // those after it may still have theirs.
        remove_new_files(files, data_dir, items.subspan(i));
        return std::unexpected(PayloadError::commit_failed(items[i].name, std::move(swapped.error())));
    }
    return {};
}

std::span<const std::string_view> committed_files() { return kCommitted; }

CommitRepair repair_interrupted_commit(PayloadFiles& files, const Path& data_dir) {
    CommitRepair repair;
    for (const std::string_view name : kCommitted) {
        const Path fresh = named(data_dir, name, kNewSuffix);
        // A ".new" is never live before its rename, so it can go whatever state the payload is in.
        // Only removals that succeeded are reported.
        if (exists(files, fresh) && files.remove(fresh)) repair.removed_new.emplace_back(name);
    }
    std::vector<std::string_view> olds;
    for (const std::string_view name : kRestorable) {
        if (exists(files, named(data_dir, name, kOldSuffix))) olds.push_back(name);
    }
    // Without an ".old" there is nothing to decide, which spares hashing the whole payload.
    if (olds.empty()) return repair;
    // One verdict for the whole set, taken before any file moves, because payload and manifest
    // only agree together. If a commit stopped after swapping the first payload file, that file
    // may no longer match the older manifest, and the ".old" files are put back.
    const bool intact = verify_installed_payload(files, data_dir).has_value();
    for (const std::string_view name : olds) {
        const Path old = named(data_dir, name, kOldSuffix), target = named(data_dir, name);
        if (intact) {
            if (files.remove(old)) repair.discarded_old.emplace_back(name);
            continue;
        }
        // The target has to go first, as the rename does not replace an existing file.
        if (exists(files, target)) (void)files.remove(target);
        if (files.rename(old, target)) repair.restored.emplace_back(name);
    }
    return repair;
}

}  // namespace corvent::helper
