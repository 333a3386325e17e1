#pragma once
// Putting a set of staged files in place in the service's data folder in two
// phases (each new file copied beside its target as ".new", then swapped in
// with the previous version kept as ".old"), and repairing at start-up a
// replacement that was cut short.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/helper/payload_error.hpp"
#include "corvent/helper/payload_files.hpp"

namespace corvent::helper {

inline constexpr std::string_view kNewSuffix = ".new";
inline constexpr std::string_view kOldSuffix = ".old";
// The service's executable in its data folder, replaced like the payload.
inline constexpr std::string_view kServiceImageFile = "ferrydock.exe";

// A staged file and the name it takes in the data folder.
struct CommitItem {
    std::filesystem::path staged;
    std::string name;
};

// Copies every staged file to its name with ".new" appended (a failure there
// removes the ".new" files made so far and changes nothing else), then, item
// by item in order, moves the current file (if any) aside to ".old" (an older
// ".old" is deleted first) and the ".new" file to the name. When a step of
// that swap fails, the items already swapped get their ".old" versions back,
// last first (an item that had no earlier version keeps its new file), the
// remaining ".new" files are removed, and the answer is CommitFailed naming
// the item. On success the ".old" files stay for the caller. Links are never
// followed: a link in the way is moved or removed itself.
std::expected<void, PayloadError> commit_files(PayloadFiles& files, const std::filesystem::path& data_dir,
                                               std::span<const CommitItem> items);

// The files a self-update replaces, in the order it commits them: the four
// payload files, "manifest.json", "ferrydock.exe", "bundle.sig.json".
std::span<const std::string_view> committed_files();

// What `repair_interrupted_commit` did, for the log.
struct CommitRepair {
    std::vector<std::string> removed_new;    // leftover ".new" files deleted
    std::vector<std::string> restored;       // payload files given back their ".old" version
    std::vector<std::string> discarded_old;  // ".old" payload files dropped beside a payload that checks out
};

// Run at start-up before the payload in `data_dir` is verified, so that an
// update cut short (power loss, a killed process) neither leaves the service
// without a payload nor one that never starts. Deletes every leftover ".new"
// of `committed_files()`. Then, only when ".old" copies of payload files or of
// "manifest.json" are present: if the payload passes
// `verify_installed_payload` the ".old" copies are stale and deleted;
// otherwise each goes back in place of the file of its name. The ".old" copy
// of "ferrydock.exe" is the image that ran before a completed update and is
// left alone (the start-up clean-up deletes it), as is "bundle.sig.json".
// Failures of single steps are ignored; the caller's verification that
// follows has the last word.
CommitRepair repair_interrupted_commit(PayloadFiles& files, const std::filesystem::path& data_dir);

}  // namespace corvent::helper
