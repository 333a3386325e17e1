// Installing a bundle directory into a free slot as the new trial.
#include <string>

#include "corvent/base/uuid.hpp"
#include "corvent/bundle/bundle_manager.hpp"

namespace corvent::bundle {
namespace {

namespace fs = std::filesystem;
using InstallResult = std::expected<std::uint64_t, std::string>;

std::unexpected<std::string> failed(std::string_view text) { return std::unexpected(std::string(text)); }

// A verification word; a source that cannot be read now is an I/O failure here.
std::unexpected<std::string> failed(VerifyError error) {
    return failed(error == VerifyError::Unavailable ? "io" : to_string(error));
}

// Copies one file whole through the seam.
bool copy_file(BundleFiles& files, const fs::path& from, const fs::path& to) {
    const auto bytes = read_whole_file(files, from, BundleLimits::kTotalBytes);
    if (!bytes) return false;
    if (!files.create_directories(to.parent_path())) return false;
    return write_whole_file(files, to, *bytes).has_value();
}

// Removes the staging folder when the installation ends before its rename.
class StagingGuard {
public:
    StagingGuard(BundleFiles& files, fs::path path) : files_(files), path_(std::move(path)) {}
    ~StagingGuard() {
        if (armed_) (void)files_.remove_tree(path_);
    }
    StagingGuard(const StagingGuard&) = delete;
    StagingGuard& operator=(const StagingGuard&) = delete;
    void release() { armed_ = false; }

private:
    BundleFiles& files_;
    fs::path path_;
    bool armed_ = true;
};

}  // namespace

InstallResult BundleManager::install_from_dir(const fs::path& directory) {
    const auto ready = lock_ready();
    return install_locked(directory);
}

std::expected<void, std::string> BundleManager::stage_copy(const fs::path& source, const fs::path& staging,
                                                           const BundlePayload& payload) {
    for (const BundleFile& file : payload.files) {
        if (!copy_file(files_, source / fs::path(file.path), staging / fs::path(file.path))) return failed("io");
    }
    if (!copy_file(files_, source / "bundle.json", staging / "bundle.json")) return failed("io");
    return {};
}

// The slot is replaced by the staged copy. A previous bundle in that slot is
// dropped from the saved state first, so the state never names files that
// are being replaced.
std::expected<void, std::string> BundleManager::activate_slot(const fs::path& staging, Slot slot) {
    const bool dropped = change_state([&](BundleState& state) {
        if (state.previous && state.previous->slot == slot) state.previous.reset();
    });
    if (!dropped) return failed("bundle-state-write");
    const auto target = *options_.root / slot_directory(slot);
    if (!files_.remove_tree(target)) return failed("io");
    if (!files_.rename(staging, target)) return failed("io");
    return {};
}

InstallResult BundleManager::install_locked(const fs::path& directory) {
    if (!options_.root) return failed(kNoRootText);
    const auto payload = read_bundle_manifest(files_, directory, trust());
    if (!payload) return failed(payload.error());
    const auto plan = state().plan_install(payload->version);
    if (!plan.slot) return failed(to_string(*plan.refusal));
    const Slot slot = *plan.slot;

    const auto staging = *options_.root / (".incoming-" + uuid::new_v4());
    if (!files_.create_directories(staging)) return failed("io");
    StagingGuard guard(files_, staging);
    if (auto copied = stage_copy(directory, staging, *payload); !copied) return std::unexpected(copied.error());
    const auto staged = verify_bundle_dir(files_, staging, trust());
    if (!staged) return failed(staged.error());
    if ((*staged)->version != payload->version) return failed("version-mismatch");
    if (auto activated = activate_slot(staging, slot); !activated) {
        return std::unexpected(activated.error());
    }
    guard.release();

    const bool saved = change_state([&](BundleState& state) {
        state.trial = Trial{slot, payload->version, 0, 0, 0};
        if (state.previous && state.previous->slot == slot) state.previous.reset();
    });
    if (!saved) return failed("bundle-state-write");
    return payload->version;
}

}  // namespace corvent::bundle
