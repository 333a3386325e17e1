/*
 * Checks signed release and revocation envelopes and turns an accepted one into plain data for the
 * sync cycle. Both verify methods test the signature before the payload is parsed, and a refusal
 * comes back as a fixed code word. verify_release ends by asking plan_install of the current state
 * and changes nothing itself. apply_revocation is the step that does change the manager: it edits
 * a copy of the state, persists it, swaps it in, and reselects the active bundle if that one was
 * revoked.
 */
#include "corvent/bundle/bundle_release.hpp"

#include <algorithm>

#include "corvent/base/json.hpp"
#include "corvent/base/url.hpp"
#include "corvent/bundle/bundle_manager.hpp"
#include "hex_digest.hpp"

namespace corvent::bundle {
namespace {

using detail::lower_hex_digest;
using json::Json;
using Refusal = std::unexpected<std::string>;

constexpr std::uint64_t kMaxPackageBytes = 62914560;

Refusal refuse(std::string_view word) { return Refusal(std::string(word)); }

struct ReleaseDocument {
    std::uint64_t schema = 0;
    std::string kind;
    std::string brand;
    std::uint64_t version = 0;
    std::optional<std::string> shell_min;
    std::optional<std::string> shell_max;
    update::Package package;
};

std::optional<ReleaseDocument> read_release(const Json& document) {
    if (!document.is_object()) return std::nullopt;
    const auto schema = json::get_u64(document, "schema");
    auto kind = json::get_string(document, "kind");
    auto brand = json::get_string(document, "brand");
    const auto version = json::get_u64(document, "version");
    auto shell_min = json::get_optional_string(document, "shellMin");
    auto shell_max = json::get_optional_string(document, "shellMax");
    const Json* package = json::find_member(document, "package");
    // An empty outer optional of shell_min or shell_max refuses the document; an empty inner one
    // means there is no bound, which check_shell lets pass.
    if (!schema || *schema > 0xFFFFFFFFu || !kind || !brand || !version || !shell_min || !shell_max ||
        package == nullptr) {
        return std::nullopt;
    }
    auto record = update::Package::from_json(*package);
    if (!record) return std::nullopt;
    return ReleaseDocument{*schema, std::move(*kind), std::move(*brand), *version, std::move(*shell_min),
                           std::move(*shell_max), std::move(*record)};
}

std::optional<Refusal> check_shell(const std::optional<std::string>& bound, update::Version shell, bool lower) {
    if (!bound) return std::nullopt;
    const auto version = update::parse_version(*bound);
    if (!version) return refuse("bundle-invalid-shell");
    // Both bounds are inclusive: a shell equal to shellMin or to shellMax passes.
    if (lower ? shell < *version : shell > *version) return refuse("bundle-shell-incompatible");
    return std::nullopt;
}

std::optional<Refusal> check_location(const update::Package& package, std::uint64_t version,
                                      std::string_view download_host) {
    if (!is_trusted_package_url(package.url, download_host)) return refuse("bundle-untrusted-location");
    // The signed version fixes the file name, so a release of version 12 can only point to a file
    // ending in "-12.zip", in one of the two folders tested below.
    const std::string file = "files/bundle-" + std::string(kBrand) + "-" + std::to_string(version) + ".zip";
    // Dereferencing without a test relies on the check above, which has already parsed this same
    // text.
    const auto path = Url::parse(package.url)->path();
    if (path != "/" + file && path != "/v1/release/" + file) return refuse("bundle-untrusted-path");
    return std::nullopt;
}

std::optional<Revocation> read_revocation(const Json& document) {
    if (!document.is_object()) return std::nullopt;
    const auto schema = json::get_u64(document, "schema");
    const auto kind = json::get_string(document, "kind");
    const auto brand = json::get_string(document, "brand");
    const auto sequence = json::get_u64(document, "sequence");
    const Json* list = json::find_member(document, "versions");
    if (!schema || *schema > 0xFFFFFFFFu || !kind || !brand || !sequence || list == nullptr || !list->is_array()) {
        return std::nullopt;
    }
    Revocation revocation{*sequence, {}};
    for (const Json& entry : *list) {
        // One entry that is not an unsigned number rejects the whole document, so a list is not
        // applied in part.
        const auto version = json::as_u64(entry);
        if (!version) return std::nullopt;
        revocation.versions.push_back(*version);
    }
    const auto in_range = [](std::uint64_t n) { return n >= 1 && n <= kMaxDocumentNumber; };
    // An empty version list passes; applying it can change nothing but the stored sequence.
    if (*schema != 1 || *kind != "ui-revoke" || *brand != kBrand || !in_range(*sequence) ||
        revocation.versions.size() > kMaxRevokedVersions || !std::ranges::all_of(revocation.versions, in_range)) {
        return std::nullopt;
    }
    return revocation;
}

// The revocation's changes to a copy of the state.
void revoke(BundleState& state, const Revocation& revocation) {
    const auto listed = [&](std::uint64_t v) { return std::ranges::find(revocation.versions, v) != revocation.versions.end(); };
    if (state.trial && listed(state.trial->version)) {
        // Copied out first, because reset destroys the trial that holds it.
        const auto version = state.trial->version;
        state.trial.reset();
        state.record_rollback(version, "revoked");
    }
    // previous has to go before good is demoted, because demote_good promotes previous. With good
    // 7 and previous 6 both revoked, good ends empty; in the other order the revoked 6 would
    // become good.
    if (state.previous && listed(state.previous->version)) state.previous.reset();
    if (state.good && listed(state.good->version)) state.demote_good("revoked");
    // Versions that sit in no slot are blocked too, so plan_install refuses them while they stay
    // on the list.
    for (const auto version : revocation.versions) state.block_version(version);
    state.revoke_sequence = revocation.sequence;
}

}  // namespace

// Credentials, a query, a fragment or an explicit port refuse the URL even when the host matches,
// and an empty download_host refuses every URL.
bool is_trusted_package_url(std::string_view text, std::string_view download_host) {
    const auto url = Url::parse(text);
    return url && url->scheme() == "https" && url->username().empty() && url->password().empty() &&
           !url->query() && !url->fragment() && !download_host.empty() && url->host() == download_host &&
           !url->port();
}

std::expected<AcceptedRelease, std::string> BundleManager::verify_release(std::string_view envelope) const {
    const auto manifest = update::SignedManifest::parse(envelope);
    if (!manifest || !manifest->verify(keys_)) return refuse("bundle-bad-signature");
    const auto document = json::parse_strict(manifest->payload);
    const auto release = document ? read_release(*document) : std::nullopt;
    if (!release) return refuse("bundle-bad-manifest");
    if (release->schema != 1 || release->brand != kBrand || release->kind != "ui-bundle") {
        return refuse("bundle-wrong-manifest");
    }
    if (release->package.size == 0 || release->package.size > kMaxPackageBytes) return refuse("bundle-too-large");
    // Version 0 ends here. The form of the digest is settled here too, because PackageDownload
    // later compares it as text.
    if (release->version == 0 || release->version > kMaxDocumentNumber || !lower_hex_digest(release->package.sha256)) {
        return refuse("bundle-invalid-package");
    }
    if (auto refused = check_shell(release->shell_min, shell_, true)) return *refused;
    if (auto refused = check_shell(release->shell_max, shell_, false)) return *refused;
    if (auto refused = check_location(release->package, release->version, options_.download_host)) return *refused;
    // Only the refusal matters at this point: the planned slot is dropped, and AcceptedRelease
    // carries just version and package.
    const auto plan = state().plan_install(release->version);
    if (plan.refusal) {
        switch (*plan.refusal) {
            case InstallRefusal::Blocked: return refuse("bundle-blocked");
            case InstallRefusal::NotNewer: return refuse("bundle-not-newer");
            case InstallRefusal::NoFreeSlot: return refuse("bundle-slots-busy");
        }
    }
    return AcceptedRelease{release->version, release->package};
}

std::expected<Revocation, std::string> BundleManager::verify_revocation(std::string_view envelope) const {
    const auto manifest = update::SignedManifest::parse(envelope);
    if (!manifest || !manifest->verify(keys_)) return refuse("bundle-revoke-signature");
    const auto document = json::parse_strict(manifest->payload);
    auto revocation = document ? read_revocation(*document) : std::nullopt;
    if (!revocation) return refuse("bundle-revoke-invalid");
    return std::move(*revocation);
}

bool BundleManager::apply_revocation(const Revocation& revocation) {
    const auto ready = lock_ready();
    // Read before the change, because the end of the method must know which version was active
    // when the revocation came in.
    const auto shown = active();
    {
        std::lock_guard state_lock(state_mutex_);
        // An equal sequence is let through; if it brings no change, the comparison of copy and
        // state_ below ends the call without a save.
        if (revocation.sequence < state_.revoke_sequence) return false;
        BundleState copy = state_;
        revoke(copy, revocation);
        if (copy == state_) return false;
        persist_state(copy);  // a failed save leaves the change in memory; the next save carries it
        state_ = std::move(copy);
    }
    // True is returned only when the active version itself was revoked, and sync_revocation then
    // reloads the webview. Revoking other versions changes the state but returns false.
    if (!shown || std::ranges::find(revocation.versions, shown->version) == revocation.versions.end()) return false;
    select_active_locked();
    queue_telemetry(shown->version, "rollback");
    return true;
}

}  // namespace corvent::bundle
